/*
 * Turns a typed answer into a list index and keeps asking until one is valid or input ends.
 * Parsing is strict: the whole line must be one number within the list.
 */
#include "cmd/login/designator.hpp"

#include <charconv>
#include <ostream>

namespace kesu::cmd::login {

std::optional<size_t> ParseDesignator(std::string_view answer, size_t count) {
  bool negative = false;
  if (!answer.empty() && (answer.front() == '+' || answer.front() == '-')) {
    negative = answer.front() == '-';
    answer.remove_prefix(1);
  }
  // from_chars alone would take a sign of its own ("+-1"); digits only here.
  if (answer.empty() || answer.front() < '0' || answer.front() > '9') return std::nullopt;
  size_t value = 0;
  auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  // Rejects numbers too large for size_t as well as trailing text, such as 1x or a space after the
  // digit.
  if (error != std::errc() || end != answer.data() + answer.size()) return std::nullopt;
  // Since value is unsigned, the sign is checked apart: -0 passes as 0, while -1 is refused.
  if (negative && value != 0) return std::nullopt;
  // With a count of 0 no answer can pass, so the loop in ChooseByDesignator would end only with
  // the input.
  if (value >= count) return std::nullopt;
  return value;
}

std::optional<size_t> ChooseByDesignator(size_t count, std::string_view prompt, LineReader& input, std::ostream& out) {
  for (;;) {
    out << prompt << std::flush;
    std::optional<std::string> line = input.ReadLine();
    if (!line) {
      out << "No selection made: standard input has ended\n";
      return std::nullopt;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (auto chosen = ParseDesignator(*line, count)) return chosen;
    out << *line << "is not a valid selection, please select again\n";
  }
}

}  // namespace kesu::cmd::login
