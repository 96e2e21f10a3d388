// A jq program, compiled once and run on answers. The jq library is opened
// on first use, so that a start of the program does not map it: only a
// command given --jq loads it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kesu::cli {

class JqFilter {
 public:
  // The compiled program. Errors: "invalid --jq expression: TEXT" with the
  // library's messages on one line, or why the library cannot be opened.
  static std::expected<std::shared_ptr<JqFilter>, std::string> Compile(std::string_view expression);

  ~JqFilter();
  JqFilter(const JqFilter&) = delete;
  JqFilter& operator=(const JqFilter&) = delete;

  struct Result {
    std::string json;  // the value as compact JSON
    bool isString = false;
  };
  // Runs the program on `json` (valid JSON), handing over each result in
  // turn. The error is the program's runtime error message; the results
  // before it have been handed over.
  std::expected<void, std::string> Run(std::string_view json, const std::function<void(const Result&)>& take);

 private:
  struct State;
  explicit JqFilter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kesu::cli
