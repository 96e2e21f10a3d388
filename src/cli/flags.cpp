/*
 * Keeps a command's flags and turns their command-line text into typed values. Registration stores
 * the default both as the current value and as help text; Assign later replaces the current value
 * and marks the flag as changed. The typed getters look a flag up by name and read the field for
 * their kind. A wrong value typed by the user comes back as an error text, while a mistake in the
 * program, such as a duplicate or unknown name, throws.
 */
#include "cli/flags.hpp"

#include <charconv>
#include <stdexcept>

namespace kesu::cli {

namespace {

std::string displayName(const Flag& flag) {
  std::string name;
  if (flag.shorthand != 0) {
    name = std::string("-") + flag.shorthand + ", ";
  }
  return name + "--" + flag.name;
}

std::string invalidArgument(const Flag& flag, std::string_view value, std::string_view why) {
  return "invalid argument \"" + std::string(value) + "\" for \"" + displayName(flag) + "\" flag: " + std::string(why);
}

Flag makeFlag(std::string name, char shorthand, FlagKind kind, std::string help) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.kind = kind;
  flag.help = std::move(help);
  return flag;
}

}  // namespace

Flag& Flag::Files(std::vector<std::string> extensions) {
  // Copied here first, because the next line moves the list away.
  fileExtensions = extensions;
  complete = CompleteFiles(std::move(extensions));
  return *this;
}

Flag& Flag::Completes(ValueCompleter completer) {
  complete = std::move(completer);
  return *this;
}

// A refused value returns before `changed` is set and leaves the flag as it was. On success `text`
// is filled for all three kinds; for booleans and integers it is the normalised form, so "T"
// becomes "true" and "007" becomes "7".
std::expected<void, std::string> Flag::Assign(std::string_view value) {
  switch (kind) {
    case FlagKind::Text:
      text = std::string(value);
      // The default is never put in this list, so it stays empty until the flag is given.
      texts.push_back(text);
      break;
    case FlagKind::Bool:
      // The spellings accepted by the usual boolean parsers.
      if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" || value == "True") {
        boolean = true;
      } else if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" ||
                 value == "False") {
        boolean = false;
      } else {
        return std::unexpected(invalidArgument(*this, value, "not a boolean (true or false)"));
      }
      text = boolean ? "true" : "false";
      break;
    case FlagKind::Int: {
      int64_t parsed = 0;
      const char* begin = value.data();
      const char* end = value.data() + value.size();
      // std::from_chars takes a minus sign but no plus, so "+5" needs its sign skipped.
      if (begin != end && *begin == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, end, parsed);
      // The `ptr` test refuses trailing text: "12x" parses as 12 but stops before the end.
      if (value.empty() || ec != std::errc() || ptr != end) {
        return std::unexpected(invalidArgument(
            *this, value, ec == std::errc::result_out_of_range ? "value out of range" : "not an integer"));
      }
      integer = parsed;
      text = std::to_string(parsed);
      break;
    }
  }
  changed = true;
  return {};
}

Flag& FlagSet::add(Flag flag) {
  // A shorthand of 0 is left out of the test, since many flags may have no short form and
  // FindShort(0) would match the first of them.
  if (Find(flag.name) != nullptr || (flag.shorthand != 0 && FindShort(flag.shorthand) != nullptr)) {
    throw std::logic_error("flag registered twice: " + flag.name);
  }
  flags_.push_back(std::move(flag));
  return flags_.back();
}

Flag& FlagSet::Text(std::string name, char shorthand, std::string defaultValue, std::string help) {
  Flag flag = makeFlag(std::move(name), shorthand, FlagKind::Text, std::move(help));
  // The default is copied before the next line moves it into the current value.
  flag.defaultText = defaultValue;
  flag.text = std::move(defaultValue);
  return add(std::move(flag));
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool defaultValue, std::string help) {
  Flag flag = makeFlag(std::move(name), shorthand, FlagKind::Bool, std::move(help));
  flag.defaultText = defaultValue ? "true" : "false";
  flag.text = flag.defaultText;
  flag.boolean = defaultValue;
  return add(std::move(flag));
}

Flag& FlagSet::Int(std::string name, char shorthand, int64_t defaultValue, std::string help) {
  Flag flag = makeFlag(std::move(name), shorthand, FlagKind::Int, std::move(help));
  flag.defaultText = std::to_string(defaultValue);
  flag.text = flag.defaultText;
  flag.integer = defaultValue;
  return add(std::move(flag));
}

Flag* FlagSet::Find(std::string_view name) {
  for (auto& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// The cast is sound because the other Find only reads the set.
const Flag* FlagSet::Find(std::string_view name) const { return const_cast<FlagSet*>(this)->Find(name); }

Flag* FlagSet::FindShort(char shorthand) {
  for (auto& flag : flags_) {
    if (flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

namespace {
// Turns a missing flag into an exception, so the getters below can return references without a
// null case.
const Flag& mustFind(const FlagSet& set, std::string_view name) {
  const Flag* flag = set.Find(name);
  if (flag == nullptr) throw std::logic_error("no such flag: " + std::string(name));
  return *flag;
}
}  // namespace

const std::string& FlagSet::GetText(std::string_view name) const { return mustFind(*this, name).text; }
// The getters do not check the kind: GetBool on a text flag yields the field's initial false.
bool FlagSet::GetBool(std::string_view name) const { return mustFind(*this, name).boolean; }
int64_t FlagSet::GetInt(std::string_view name) const { return mustFind(*this, name).integer; }
bool FlagSet::Changed(std::string_view name) const { return mustFind(*this, name).changed; }
const std::vector<std::string>& FlagSet::GetTexts(std::string_view name) const { return mustFind(*this, name).texts; }

}  // namespace kesu::cli
