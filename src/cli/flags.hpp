// Flags registered on one command: long name, optional one-letter form, a
// kind (text, boolean, integer), a default and a help text.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/candidates.hpp"

namespace kesu::cli {

enum class FlagKind { Text, Bool, Int };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0 when the flag has no one-letter form
  FlagKind kind = FlagKind::Text;
  std::string help;
  std::string defaultText;  // every kind keeps its default as text for help output
  bool required = false;
  bool hidden = false;
  // What completion offers for the value; unset: nothing for text and
  // integers (never the working folder's files).
  ValueCompleter complete;
  // Set by Files(): the value is a file with one of these extensions.
  std::vector<std::string> fileExtensions;

  // The value is a file with one of `extensions`; completion offers those and folders.
  Flag& Files(std::vector<std::string> extensions);
  Flag& Completes(ValueCompleter completer);

  // Current value; starts as the default.
  std::string text;
  bool boolean = false;
  int64_t integer = 0;
  bool changed = false;  // given on the command line
  // Every value a text flag was given, in order; `text` holds the last.
  std::vector<std::string> texts;

  // Sets the value from its command-line text; an error text when it does not fit the kind.
  std::expected<void, std::string> Assign(std::string_view value);
};

class FlagSet {
 public:
  Flag& Text(std::string name, char shorthand, std::string defaultValue, std::string help);
  Flag& Bool(std::string name, char shorthand, bool defaultValue, std::string help);
  Flag& Int(std::string name, char shorthand, int64_t defaultValue, std::string help);

  Flag* Find(std::string_view name);
  const Flag* Find(std::string_view name) const;
  Flag* FindShort(char shorthand);

  // Accessors for run steps; an unknown name is a programming error and throws.
  const std::string& GetText(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  int64_t GetInt(std::string_view name) const;
  bool Changed(std::string_view name) const;
  // A text flag given several times: each value in order; none when not given.
  const std::vector<std::string>& GetTexts(std::string_view name) const;

  // In registration order; help output sorts them itself.
  const std::deque<Flag>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& add(Flag flag);
  std::deque<Flag> flags_;  // deque: references stay valid as flags are added
};

}  // namespace kesu::cli
