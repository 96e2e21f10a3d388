#include "cli/complete.hpp"

#include <ostream>

#include "cli/parse.hpp"

namespace kesu::cli {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

Completion completeFlags(const Command& cmd, const std::string& toComplete) {
  Completion completion{{}, true};
  auto offer = [&](const std::string& form, const std::string& help) {
    if (startsWith(form, toComplete)) completion.candidates.push_back(form + "\t" + help);
  };
  for (const auto& flag : cmd.flags.All()) {
    if (flag.hidden) continue;
    offer("--" + flag.name, flag.help);
    if (flag.shorthand != 0 && toComplete.size() <= 2 && !startsWith(toComplete, "--")) {
      offer(std::string("-") + flag.shorthand, flag.help);
    }
  }
  offer("--help", "help for " + cmd.Name());
  return completion;
}

// Whether `word` is a flag whose value is the next word ("--name", "-n").
bool takesNextWord(Command& cmd, const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  const Flag* flag = startsWith(word, "--") ? cmd.flags.Find(word.substr(2))
                     : word.size() == 2     ? cmd.flags.FindShort(word[1])
                                            : nullptr;
  return flag != nullptr && flag->kind != FlagKind::Bool;
}

}  // namespace

Completion CompleteWords(Command& root, const Args& words, const std::string& toComplete) {
  Located found = Locate(root, words);
  Command& cmd = *found.command;
  // A value given as "--name=partial" is the shell's to complete (file names).
  if (startsWith(toComplete, "-")) {
    return toComplete.find('=') != std::string::npos ? Completion{} : completeFlags(cmd, toComplete);
  }
  if (!found.rest.empty() && takesNextWord(cmd, found.rest.back())) return Completion{};

  // Flag values are not positional arguments: "-n pump" counts for nothing.
  Args positional;
  bool flagsEnded = false;
  for (size_t i = 0; i < found.rest.size(); ++i) {
    const std::string& word = found.rest[i];
    if (!flagsEnded && word == "--") {
      flagsEnded = true;
    } else if (flagsEnded || word.empty() || word[0] != '-') {
      positional.push_back(word);
    } else if (takesNextWord(cmd, word)) {
      ++i;
    }
  }
  Completion completion{{}, false};
  if (positional.empty() && !cmd.VisibleChildren().empty()) {
    for (const auto* child : cmd.VisibleChildren()) {
      if (startsWith(child->Name(), toComplete)) {
        completion.candidates.push_back(child->Name() + "\t" + child->shortHelp);
      }
    }
    completion.noFileNames = true;
    return completion;
  }
  if (cmd.completeArgs) {
    completion = cmd.completeArgs(cmd, positional, toComplete);
    std::erase_if(completion.candidates,
                  [&](const std::string& candidate) { return !startsWith(candidate, toComplete); });
  }
  return completion;
}

std::unique_ptr<Command> NewCompleteCommand(bool withDescriptions) {
  auto cmd = std::make_unique<Command>(withDescriptions ? kCompleteCommand : kCompleteNoDescCommand,
                                       "Request shell completion choices for the specified command-line");
  cmd->hidden = true;
  cmd->disableFlagsInUseLine = true;
  // Execute answers these requests before any flag parsing; see RunComplete.
  cmd->run = [withDescriptions](Command& self, const Args& args) {
    return RunComplete(self.Root(), args, withDescriptions);
  };
  return cmd;
}

int RunComplete(Command& root, const Args& args, bool withDescriptions) {
  Args words(args);
  std::string toComplete;
  if (!words.empty()) {
    toComplete = words.back();
    words.pop_back();
  }
  Completion completion = CompleteWords(root, words, toComplete);
  for (const auto& candidate : completion.candidates) {
    root.Io().out << (withDescriptions ? candidate : candidate.substr(0, candidate.find('\t'))) << "\n";
  }
  root.Io().out << ":" << (completion.noFileNames ? kDirectiveNoFileComp : 0) << "\n";
  return 0;
}

}  // namespace kesu::cli
