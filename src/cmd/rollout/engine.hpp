// The rollout engine: one loop over the requests in flight. Everything it
// meets from outside is handed in (the network as a net::Exchange, the clock,
// whether the user asked to stop, whether the login has expired, and the
// sink that records and shows what happened), so that a test drives waves,
// retries, pauses, stops and signals without sleeping and without a hub.
//
// Per wave: the wave's devices are started in plan order, at most
// `parallel` at once; each device makes its optional first request (PreStep),
// then its POST, retried by the retry rule; a device's line is recorded before
// it counts. After the wave's devices ended, the optional gate may turn ok
// devices into failures or stop the rollout, then the wave's line is
// recorded. Once the stop rule says so, or the user asks, no device is started
// any more; those in flight finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/rollout/journal.hpp"
#include "cmd/rollout/plan.hpp"
#include "net/exchange.hpp"

namespace kesu::cmd::rollout {

using Answer = std::expected<net::HttpResponse, std::string>;

// An optional request before a device's POST (reading what the device runs
// now). The answer may end the device without a POST, and what it read is
// kept as the device's previous set.
struct PreStep {
  struct Verdict {
    std::optional<Result> end;            // set: the device ends so, no POST
    std::optional<std::string> previous;  // kept in the device's line
  };
  std::function<std::optional<net::HttpRequest>(const PlannedDevice&)> request;
  std::function<Verdict(const PlannedDevice&, const Answer&)> judge;
};

// An optional check after each wave's POSTs, given the ends of the devices of
// the wave that ended ok in this run. It may record new ends for them (a
// failure with its reason, or an ok with its health) and stop the rollout.
struct GateVerdict {
  std::vector<DeviceEnd> changed;
  std::optional<std::string> stop;
};
using WaveGate = std::function<GateVerdict(int wave, const std::vector<DeviceEnd>& okDevices)>;

struct Progress {
  int wave = 0, waves = 0;
  size_t done = 0, total = 0;  // devices of this run ended, and to be sent
  size_t ok = 0, failed = 0;   // of this run
  std::chrono::steady_clock::duration elapsed{};
};

// Where the engine's events go.
class Observer {
 public:
  virtual ~Observer() = default;
  // Records journal lines durably; an error stops the rollout.
  virtual std::expected<void, std::string> Record(const std::vector<std::string>& lines) = 0;
  // Called once the device's line is recorded.
  virtual void DeviceEnded(const DeviceEnd& end) = 0;
  virtual void WaveEnded(const WaveEnd& wave, int waves) = 0;
  virtual void Stopped(const std::string& reason) = 0;
  // Called after each turn of the loop; the observer decides when to redraw.
  virtual void Progressed(const Progress& progress) = 0;
};

struct Surroundings {
  net::Exchange& network;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool()> interrupted;
  std::function<bool()> loginExpired;  // checked before each wave
  std::string loginExpiredReason;      // the stop's reason then
  std::function<net::HttpRequest(const PlannedDevice&)> post;
  PreStep pre;                          // optional
  WaveGate gate;                        // optional
  std::chrono::milliseconds turn{100};  // the longest wait before looking at the user's stop again
};

// Sends plan devices `toSend` (plan order, wave by wave), `known` being the
// devices' latest ends from an earlier run (empty for a new rollout). Returns
// how the run ended, its counts over every device of the plan; the end line
// is recorded.
//
// Before a device's first POST that follows the read of its set, a `sending`
// line is recorded. `sentBefore` holds, per device, the POSTs of earlier runs
// (read back from those lines and from failed ends): such a device keeps the
// set read before its first POST as its previous set, and when the read now
// finds the rollout's set, the earlier POST was applied and the device ends
// `ok`, not `unchanged`, so that an undo puts it back.
RunEnd RunRollout(const Plan& plan, const std::vector<size_t>& toSend, int64_t parallel,
                  const std::vector<std::optional<DeviceEnd>>& known, Surroundings& world, Observer& observer,
                  const std::vector<std::optional<EarlierSend>>& sentBefore = {});

// "503 Service Unavailable", or the status alone when the answer named no reason.
std::string StatusReason(const net::HttpResponse& answer);

}  // namespace kesu::cmd::rollout
