// Fakes of the process's edges for in-process tests: captured output and
// error, scripted input lines, a clock that only moves when slept on, and a
// browser opener that records what it was asked to open.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/io.hpp"

namespace kesu::test {

class ScriptedInput final : public cli::LineReader {
 public:
  explicit ScriptedInput(std::deque<std::string> lines = {}) : lines_(std::move(lines)) {}
  std::optional<std::string> ReadLine() override {
    if (lines_.empty()) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  size_t Left() const { return lines_.size(); }

 private:
  std::deque<std::string> lines_;
};

// Starts at `start`; Sleep records the pause and moves the time on by it.
class FakeClock final : public cli::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = {}) : now_(start) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::seconds duration) override {
    pauses.push_back(duration.count());
    now_ += duration;
  }
  std::vector<int64_t> pauses;

 private:
  std::chrono::system_clock::time_point now_;
};

class RecordingBrowser final : public cli::BrowserOpener {
 public:
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return startable;
  }
  bool Usable() const override { return usable; }
  std::vector<std::string> opened;
  bool usable = true;     // false: as on a machine without a graphical session
  bool startable = true;  // false: as where no opener is installed
};

struct FakeIo {
  explicit FakeIo(std::chrono::system_clock::time_point start = {}) : clock(start) {}
  FakeIo(const FakeIo&) = delete;
  FakeIo& operator=(const FakeIo&) = delete;

  std::ostringstream out;
  std::ostringstream err;
  ScriptedInput in;
  FakeClock clock;
  RecordingBrowser browser;
  cli::Io io{out, err, in, clock, browser};
};

}  // namespace kesu::test
