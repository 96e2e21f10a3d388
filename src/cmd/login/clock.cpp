/*
 * Supplies the real clock behind the Clock interface, one shared instance for the process, and
 * reads whole seconds from whichever clock it is given.
 */
#include "cmd/login/clock.hpp"

#include <thread>

namespace kesu::cmd::login {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

int64_t NowSeconds(Clock& clock) {
  // Floor rounds down even before 1970: 1.9 seconds gives 1 and -0.5 gives -1.
  return std::chrono::floor<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace kesu::cmd::login
