// Choosing one entry of a printed list by its integer designator.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/login/line_reader.hpp"

namespace kesu::cmd::login {

// The entry that `answer` designates among `count` (a decimal integer from 0
// to count - 1, with an optional sign), else nullopt.
std::optional<size_t> ParseDesignator(std::string_view answer, size_t count);

// Prints `prompt` and reads answers until one designates an entry; an answer
// may end in a carriage return. Each wrong answer is printed back followed
// by "is not a valid selection, please select again". At the end of input
// prints why the choice stopped and gives nullopt.
std::optional<size_t> ChooseByDesignator(size_t count, std::string_view prompt, LineReader& input, std::ostream& out);

}  // namespace kesu::cmd::login
