#include "cli/complete.hpp"

#include <fcntl.h>

#include <ostream>
#include <string>
#include <string_view>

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

// The flag named by `word` ("--name", "-n", "--name=...", "-n=..."), if any.
Flag* namedFlag(Command& cmd, std::string word) {
  if (word.size() < 2 || word[0] != '-') return nullptr;
  word = word.substr(0, word.find('='));
  if (startsWith(word, "--")) return cmd.flags.Find(word.substr(2));
  return word.size() == 2 ? cmd.flags.FindShort(word[1]) : nullptr;
}

// Whether `word` is a flag whose value is the next word ("--name", "-n").
bool takesNextWord(Command& cmd, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  const Flag* flag = namedFlag(cmd, word);
  return flag != nullptr && flag->kind != FlagKind::Bool;
}

// Keeps the candidates that start with `toComplete` (file extensions are
// not candidates and stay).
Completion filtered(Completion completion, const std::string& toComplete) {
  if (!completion.fileExtensions.empty()) return completion;
  std::erase_if(completion.candidates,
                [&](const std::string& candidate) { return !startsWith(candidate, toComplete); });
  if (completion.streamed && !toComplete.empty()) {
    completion.streamed = [made = std::move(completion.streamed), toComplete](const CandidateSink& take) {
      made([&](std::string_view candidate) {
        if (candidate.starts_with(toComplete)) take(candidate);
      });
    };
  }
  return completion;
}

// A flag's value: what its completer offers, else nothing (a text or a
// number is the user's to type, not a file of the working folder).
Completion completeValue(const Flag& flag, const std::string& toComplete) {
  if (!flag.complete) return Completion{{}, true};
  return filtered(flag.complete(toComplete), toComplete);
}

// A large answer read through a pipe (the shell's command substitution) is
// written without waiting for the reader at every piece when the pipe can
// be made to hold it whole: a TAB then costs the shell one wake-up, not one
// a piece. A pipe that holds as much already, or any other output, stays.
void roomForAnswer(const Io& io) {
  constexpr int kRoom = 1 << 20;  // what an unprivileged process may ask for
  if (io.outFd < 0) return;
  const int size = ::fcntl(io.outFd, F_GETPIPE_SZ);
  if (size > 0 && size < kRoom) (void)::fcntl(io.outFd, F_SETPIPE_SZ, kRoom);
}

}  // namespace

Completion CompleteWords(Command& root, const Args& words, const std::string& toComplete) {
  Located found = Locate(root, words);
  Command& cmd = *found.command;
  if (startsWith(toComplete, "-")) {
    const size_t eq = toComplete.find('=');
    if (eq == std::string::npos) return completeFlags(cmd, toComplete);
    // "--name=partial": the value, given back with the flag in front.
    const Flag* flag = namedFlag(cmd, toComplete);
    if (flag == nullptr || flag->kind == FlagKind::Bool) return Completion{{}, true};
    const std::string head = toComplete.substr(0, eq + 1);
    Completion completion = completeValue(*flag, toComplete.substr(eq + 1));
    if (completion.fileExtensions.empty()) {
      for (auto& candidate : completion.candidates) candidate.insert(0, head);
      if (completion.streamed) {
        completion.streamed = [made = std::move(completion.streamed), head](const CandidateSink& take) {
          std::string line;
          made([&](std::string_view candidate) {
            line.assign(head).append(candidate);
            take(line);
          });
        };
      }
    }
    return completion;
  }
  if (!found.rest.empty() && takesNextWord(cmd, found.rest.back())) {
    return completeValue(*namedFlag(cmd, found.rest.back()), toComplete);
  }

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
  // No argument of this program is a file of the working folder.
  Completion completion{{}, true};
  if (positional.empty() && !cmd.VisibleChildren().empty()) {
    for (const auto* child : cmd.VisibleChildren()) {
      if (startsWith(child->Name(), toComplete)) {
        completion.candidates.push_back(child->Name() + "\t" + child->shortHelp);
      }
    }
    completion.noFileNames = true;
    return completion;
  }
  // The flags given so far, for completers whose arguments depend on them; a
  // partial line may not parse to its end, and what came before still counts.
  (void)ParseFlags(cmd, found.rest);
  if (cmd.completeArgs) completion = filtered(cmd.completeArgs(cmd, positional, toComplete), toComplete);
  return completion;
}

int Directive(const Completion& completion) {
  int directive = 0;
  if (!completion.fileExtensions.empty()) return kDirectiveFilterFileExt | (completion.noSpace ? kDirectiveNoSpace : 0);
  if (completion.noFileNames) directive |= kDirectiveNoFileComp;
  if (completion.noSpace) directive |= kDirectiveNoSpace;
  return directive;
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
  // Written in large pieces: a fleet's completion is thousands of lines.
  constexpr size_t kPiece = 64 * 1024;
  std::string piece;
  piece.reserve(kPiece + 1024);
  bool large = false;
  auto write = [&](std::string_view candidate) {
    piece += withDescriptions ? candidate : candidate.substr(0, candidate.find('\t'));
    piece += '\n';
    if (piece.size() < kPiece) return;
    if (!large) {
      large = true;
      roomForAnswer(root.Io());
    }
    root.Io().out << piece;
    piece.clear();
  };
  if (!completion.fileExtensions.empty()) {
    for (const std::string& extension : completion.fileExtensions) write(extension);
  } else {
    for (const std::string& candidate : completion.candidates) write(candidate);
    if (completion.streamed) completion.streamed(write);
  }
  piece += ':' + std::to_string(Directive(completion)) + '\n';
  root.Io().out << piece;
  return 0;
}

}  // namespace kesu::cli
