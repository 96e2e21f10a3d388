// The login's clock: the current time, and the pauses between token polls.
#pragma once

#include <chrono>
#include <cstdint>

namespace kesu::cmd::login {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::seconds duration) = 0;
};

// The system clock, sleeping for real.
Clock& SystemClock();

// The current time in whole seconds since 1970-01-01 00:00 UTC.
int64_t NowSeconds(Clock& clock);

}  // namespace kesu::cmd::login
