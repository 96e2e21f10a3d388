// The line is drawn with a carriage return first, so each drawing overwrites
// the last; a shorter line is padded with blanks over the rest of the old one.
// Erasing writes blanks over the whole line and returns to its start, leaving
// the cursor where the next message belongs.
#include "cmd/push/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>

namespace kesu::cmd::push {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string amount(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  size_t unit = 0;
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string FormatProgress(uint64_t sent, uint64_t total, double seconds) {
  std::string line = "Uploading " + amount(static_cast<double>(sent)) + " / " + amount(static_cast<double>(total));
  if (seconds > 0) line += " (" + amount(static_cast<double>(sent) / seconds) + "/s)";
  return line;
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled) : out_(&out), enabled_(enabled) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Update(uint64_t sent, uint64_t total, Clock::time_point now) {
  if (!enabled_) return;
  if (!started_) {
    started_ = true;
    start_ = now;
  } else {
    const bool justFinished = sent == total && lastSent_ < total;
    if (now - lastDrawn_ < kRedrawInterval && !justFinished) return;
  }
  lastDrawn_ = now;
  lastSent_ = sent;
  const std::string line = FormatProgress(sent, total, std::chrono::duration<double>(now - start_).count());
  *out_ << '\r' << line;
  if (line.size() < width_) *out_ << std::string(width_ - line.size(), ' ');
  width_ = std::max(width_, line.size());
  out_->flush();
}

void ProgressLine::Clear() {
  if (width_ == 0) return;
  *out_ << '\r' << std::string(width_, ' ') << '\r';
  out_->flush();
  width_ = 0;
}

}  // namespace kesu::cmd::push
