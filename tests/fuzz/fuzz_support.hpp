// Helpers shared by the fuzz targets. A target reports a broken property by
// aborting, which both the fuzzing engine and the replay program see as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace kesu::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Sends standard output and standard error to a buffer while alive; the
// program under test prints a lot, and the engine needs no more than the verdict.
class CapturedOutput {
 public:
  CapturedOutput() : out_(std::cout.rdbuf(text_.rdbuf())), err_(std::cerr.rdbuf(errors_.rdbuf())) {}
  ~CapturedOutput() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string Out() const { return text_.str(); }
  std::string Err() const { return errors_.str(); }

 private:
  std::ostringstream text_;
  std::ostringstream errors_;
  std::streambuf* out_;
  std::streambuf* err_;
};

// A fresh, empty home directory for the process (in memory when /dev/shm
// exists, since targets that write files would otherwise wait on the disk).
// HOME (and the cache folder) point at it from the first call on.
const std::string& FuzzHome();

}  // namespace kesu::fuzz
