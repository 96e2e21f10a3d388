// The upload progress line: bytes sent, total and rate, redrawn in place on
// standard error while an upload runs and erased when it ends. Shown only on
// a terminal, so scripted output stays exactly as documented.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kesu::cmd::push {

// "Uploading 1.5 MB / 10.0 MB (750.0 kB/s)"; the rate is left out before any
// time has passed.
std::string FormatProgress(uint64_t sent, uint64_t total, double seconds);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `out` only when `enabled`.
  ProgressLine(std::ostream& out, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws at most ten times a second, and at once when the last byte is sent.
  void Update(uint64_t sent, uint64_t total, Clock::time_point now = Clock::now());
  // Erases the line, if one was drawn.
  void Clear();

 private:
  std::ostream* out_;
  bool enabled_;
  bool started_ = false;
  Clock::time_point start_{};
  Clock::time_point lastDrawn_{};
  uint64_t lastSent_ = 0;  // as last drawn
  size_t width_ = 0;       // length of the line on screen, 0 when none
};

}  // namespace kesu::cmd::push
