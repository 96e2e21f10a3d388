// Where the login reads the user's answers from: one line at a time.
#pragma once

#include <optional>
#include <string>

namespace kesu::cmd::login {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its line feed; nullopt at the end of input. A last
  // line without a line feed still counts as a line.
  virtual std::optional<std::string> ReadLine() = 0;
};

// Standard input.
LineReader& StandardInput();

}  // namespace kesu::cmd::login
