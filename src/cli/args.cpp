/*
 * Builds the functions that commands keep as their argument checks and completers. Each factory
 * captures its limits or lists by value, so the returned function needs nothing from the caller
 * afterwards. A check returns nullopt to accept the arguments, or the text to refuse them with. A
 * completer returns a Completion; the `true` in its second place stops the shell from falling back
 * to file names.
 */
#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/command.hpp"

namespace kesu::cli {

namespace {

std::string received(size_t count) { return "received " + std::to_string(count); }

// The length test has to come first: without it a longer suffix would make the start position fall
// before the beginning of `text`. The casts matter because std::tolower is undefined for negative
// char values.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The flag of `cmd` that takes a file like `word`, if any.
const Flag* fileFlagFor(const Command& cmd, const std::string& word) {
  // Extensions are stored without their dot, so "csv" matches "Pump.CSV" but not a word that is
  // just "csv". The first matching flag wins.
  for (const auto& flag : cmd.flags.All()) {
    for (const auto& extension : flag.fileExtensions) {
      if (endsWithIgnoringCase(word, "." + extension)) return &flag;
    }
  }
  return nullptr;
}

}  // namespace

std::string ShellWord(const std::string& word) {
  // An empty word counts as not plain, since unquoted it would vanish from the command line; it
  // comes out as ''.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("-_./:=@%+,").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
  // it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ArgCheck NoArgs() {
  return [](const Command& cmd, const Args& args) -> std::optional<std::string> {
    if (args.empty()) return std::nullopt;
    std::string text = "\"" + cmd.CommandPath() + "\" takes no arguments, but was given \"" + args.front() + "\"";
    // Only a lone argument gets the hint. If the command has a flag -f for csv files, "my
    // list.csv" is suggested as -f 'my list.csv'.
    if (args.size() == 1) {
      if (const Flag* flag = fileFlagFor(cmd, args.front())) {
        const std::string option = flag->shorthand != 0 ? std::string("-") + flag->shorthand : "--" + flag->name;
        text += "\n\nDid you mean this?\n\t" + cmd.CommandPath() + " " + option + " " + ShellWord(args.front()) + "\n";
      }
    }
    return text;
  };
}

ArgCheck ExactArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() == n) return std::nullopt;
    return "accepts " + std::to_string(n) + " arg(s), " + received(args.size());
  };
}

ArgCheck MinimumNArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only " + received(args.size());
  };
}

ArgCheck MaximumNArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() <= n) return std::nullopt;
    return "accepts at most " + std::to_string(n) + " arg(s), " + received(args.size());
  };
}

// Both ends are included: with 1 and 2, one or two arguments pass, while none or three are
// refused.
ArgCheck RangeArgs(size_t min, size_t max) {
  return [min, max](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() >= min && args.size() <= max) return std::nullopt;
    return "accepts between " + std::to_string(min) + " and " + std::to_string(max) + " arg(s), " +
           received(args.size());
  };
}

ArgCompleter CompleteFrom(std::vector<std::string> candidates) {
  // The candidates name the first argument only.
  return [candidates = std::move(candidates)](const Command&, const Args& args, const std::string&) {
    return Completion{args.empty() ? candidates : std::vector<std::string>{}, true};
  };
}

ArgCompleter CompleteNothing() { return CompleteFrom({}); }

ArgCompleter CompleteArgs(std::vector<ValueCompleter> byPosition) {
  return [byPosition = std::move(byPosition)](const Command&, const Args& args, const std::string& toComplete) {
    // The number of arguments already given is the index of the one being typed, so after one
    // argument byPosition[1] is asked. The bounds test must precede the indexing, and an empty
    // completer offers nothing because calling it would throw.
    if (args.size() >= byPosition.size() || !byPosition[args.size()]) return Completion{{}, true};
    return byPosition[args.size()](toComplete);
  };
}

ValueCompleter CompleteFiles(std::vector<std::string> extensions) {
  return [extensions = std::move(extensions)](const std::string&) {
    Completion completion;
    // noFileNames stays false, but Directive looks at the extensions first. With an empty list its
    // answer is 0, which leaves the shell's ordinary file names on.
    completion.fileExtensions = extensions;
    return completion;
  };
}

ValueCompleter CompleteValues(std::vector<std::string> candidates) {
  // The partial word is ignored here; CompleteWords drops the candidates that don't start with it.
  return [candidates = std::move(candidates)](const std::string&) { return Completion{candidates, true}; };
}

ValueCompleter CompleteNoValue() {
  return [](const std::string&) { return Completion{{}, true}; };
}

}  // namespace kesu::cli
