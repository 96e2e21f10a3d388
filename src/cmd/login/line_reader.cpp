/*
 * Hands out one shared reader over std::cin, built at the first StandardInput call; ReadLine turns
 * a failed getline into nullopt.
 */
#include "cmd/login/line_reader.hpp"

#include <iostream>

namespace kesu::cmd::login {
namespace {

class StdinReader final : public LineReader {
 public:
  std::optional<std::string> ReadLine() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

}  // namespace

LineReader& StandardInput() {
  static StdinReader reader;
  return reader;
}

}  // namespace kesu::cmd::login
