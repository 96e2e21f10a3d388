#include "cmd/rollout/engine.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>

#include "cmd/rollout/rules.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd::rollout {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The longest an ended device waits for others to be written with it.
constexpr std::chrono::milliseconds kGather{25};

std::optional<std::string> headerValue(const net::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (util::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

// One device between its start and its end.
struct Active {
  size_t index = 0;
  bool pre = false;      // its first request is in flight
  bool waiting = false;  // waiting for `due` to try again
  SteadyTime due{};
  int attempts = 0;
  long status = 0;
  std::string error;
  std::optional<std::string> previous;
};

class Run {
 public:
  Run(const Plan& plan, int64_t parallel, const std::vector<std::optional<DeviceEnd>>& known, Surroundings& world,
      Observer& observer, const std::vector<std::optional<EarlierSend>>& sentBefore)
      : plan_(plan),
        sentBefore_(sentBefore),
        parallel_(static_cast<size_t>(std::max<int64_t>(parallel, 1))),
        world_(world),
        observer_(observer),
        results_(plan.devices.size(), Result::NotStarted),
        allowed_(AllowedFailures(plan.options.maxFailures, plan.devices.size())),
        started_(world.now()) {
    for (size_t i = 0; i < known.size() && i < results_.size(); ++i) {
      if (known[i]) results_[i] = known[i]->result;
    }
  }

  RunEnd Go(const std::vector<size_t>& toSend) {
    progress_.total = toSend.size();
    progress_.waves = plan_.Waves();
    bool first = true;
    for (size_t begin = 0; begin < toSend.size() && !stopping();) {
      const int wave = plan_.devices[toSend[begin]].wave;
      size_t end = begin;
      while (end < toSend.size() && plan_.devices[toSend[end]].wave == wave) ++end;
      if (!first) pause();
      first = false;
      if (stopping()) break;
      if (world_.loginExpired && world_.loginExpired()) {
        stop(world_.loginExpiredReason);
        break;
      }
      runWave(wave, std::vector<size_t>(toSend.begin() + static_cast<std::ptrdiff_t>(begin),
                                        toSend.begin() + static_cast<std::ptrdiff_t>(end)));
      announce();
      begin = end;
    }
    return finish();
  }

 private:
  bool stopping() const { return stopReason_.has_value() || interrupted_ || broken_; }

  // The reason is shown once the wave in hand has ended.
  void stop(const std::string& reason) {
    if (stopReason_ || broken_) return;
    stopReason_ = reason;
  }

  void announce() {
    if (!stopReason_ || announced_) return;
    announced_ = true;
    observer_.Stopped(*stopReason_);
  }

  bool checkInterrupt() {
    if (!interrupted_ && world_.interrupted && world_.interrupted()) interrupted_ = true;
    return interrupted_;
  }

  void pause() {
    const SteadyTime until = world_.now() + plan_.options.pause;
    while (!checkInterrupt()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - world_.now());
      if (left.count() <= 0) break;
      (void)world_.network.Wait(std::min(left, world_.turn));
    }
  }

  void start(Active& device) {
    const PlannedDevice& planned = plan_.devices[device.index];
    device.waiting = false;
    if (device.attempts == 0 && !device.pre && world_.pre.request && !preDone_[device.index]) {
      if (auto request = world_.pre.request(planned)) {
        device.pre = true;
        world_.network.Start(device.index, std::move(*request));
        return;
      }
    }
    device.pre = false;
    ++device.attempts;
    world_.network.Start(device.index, world_.post(planned));
  }

  // What an answer means for its device: an end, or nothing while it goes on.
  std::optional<DeviceEnd> take(Active& device, const net::Completion& completion) {
    const Answer& answer = completion.result;
    DeviceEnd end{.index = device.index};
    if (device.pre) {
      device.pre = false;
      preDone_[device.index] = true;
      auto verdict = world_.pre.judge ? world_.pre.judge(plan_.devices[device.index], answer) : PreStep::Verdict{};
      device.previous = verdict.previous;
      if (const EarlierSend* earlier = earlierSend(device.index)) {
        // What the device ran before this rollout first reached it.
        device.previous = earlier->previous;
        if (verdict.end == Result::Unchanged) verdict.end = Result::Ok;
      }
      if (verdict.end) {
        end.result = *verdict.end;
        end.status = answer ? answer->status : 0;
        end.previous = device.previous;
        return end;
      }
      if (!stopping()) {
        ready_.push_back(device.index);
        return std::nullopt;
      }
      end.result = Result::NotStarted;
      end.previous = device.previous;
      return end;
    }
    AttemptOutcome outcome;
    if (answer) {
      outcome.status = answer->status;
      outcome.retryAfter = headerValue(answer->headers, "Retry-After");
      device.status = answer->status;
      device.error = answer->status == 201 ? std::string() : StatusReason(*answer);
    } else {
      device.status = 0;
      device.error = completion.cause.empty() ? answer.error() : completion.cause;
    }
    const Verdict verdict = Judge(outcome, device.attempts, plan_.options.retries);
    if (verdict == Verdict::Retry && !checkInterrupt() && !broken_) {
      device.waiting = true;
      device.due = world_.now() + RetryDelay(device.attempts, outcome.retryAfter);
      return std::nullopt;
    }
    end.result = verdict == Verdict::Ok ? Result::Ok : Result::Failed;
    end.status = device.status;
    end.attempts = device.attempts;
    end.error = verdict == Verdict::Ok ? std::string() : device.error;
    end.previous = device.previous;
    return end;
  }

  const EarlierSend* earlierSend(size_t index) const {
    return index < sentBefore_.size() && sentBefore_[index] ? &*sentBefore_[index] : nullptr;
  }

  // Starts the POSTs of the devices whose set was read, once their `sending`
  // lines are recorded (one write for all of them); when the journal cannot
  // be written, they end not started.
  void sendReady(std::unordered_map<size_t, Active>& active, std::vector<DeviceEnd>& ends) {
    if (ready_.empty()) return;
    std::vector<std::string> lines;
    lines.reserve(ready_.size());
    for (size_t index : ready_) lines.push_back(SendingJson(plan_, index, active[index].previous));
    const bool recorded = !broken_ && record(lines);
    for (size_t index : ready_) {
      auto found = active.find(index);
      if (recorded) {
        start(found->second);
        continue;
      }
      ends.push_back({.index = index, .result = Result::NotStarted, .previous = found->second.previous});
      active.erase(found);
    }
    ready_.clear();
  }

  // Records the ends, then counts and shows them.
  void settle(const std::vector<DeviceEnd>& ends) {
    if (ends.empty() || broken_) return;
    std::vector<std::string> lines;
    lines.reserve(ends.size());
    for (const auto& end : ends) lines.push_back(DeviceJson(plan_, end));
    if (!record(lines)) return;
    for (const auto& end : ends) {
      results_[end.index] = end.result;
      ++progress_.done;
      if (end.result == Result::Ok) {
        ++progress_.ok;
        waveOk_.push_back(end);
      } else if (end.result == Result::Failed) {
        ++progress_.failed;
        ++failures_;
      }
      observer_.DeviceEnded(end);
    }
  }

  bool canaryWave(int wave) const { return wave == 1 && plan_.options.canary > 0; }

  void checkStopRule(int wave) {
    if (auto reason = StopReason({.canaryWave = canaryWave(wave), .failures = failures_, .allowed = allowed_})) {
      stop(*reason);
    }
  }

  // Starts devices of the wave while there is room and no stop.
  void fill(std::deque<size_t>& queue, std::unordered_map<size_t, Active>& active) {
    while (!stopping() && !queue.empty() && active.size() < parallel_) {
      const size_t index = queue.front();
      queue.pop_front();
      auto& device = active[index];
      device.index = index;
      start(device);
    }
  }

  // Ends a device whose next attempt will not be made.
  static DeviceEnd givenUp(const Active& device) {
    return {.index = device.index,
            .result = Result::Failed,
            .status = device.status,
            .attempts = device.attempts,
            .error = device.error,
            .previous = device.previous};
  }

  void runWave(int wave, const std::vector<size_t>& devices) {
    progress_.wave = wave;
    waveOk_.clear();
    std::deque<size_t> queue(devices.begin(), devices.end());
    std::unordered_map<size_t, Active> active;
    // Ends not yet written: gathered for a moment, so that one write to the
    // disk records several; none counts before it is written.
    std::vector<DeviceEnd> unwritten;
    SteadyTime unwrittenSince{};
    while (true) {
      checkInterrupt();
      const SteadyTime now = world_.now();
      std::vector<DeviceEnd> ends;
      // Retries whose time has come; after the user's stop, none.
      for (auto& [index, device] : active) {
        if (!device.waiting) continue;
        if (interrupted_ || broken_) {
          ends.push_back(givenUp(device));
        } else if (device.due <= now) {
          start(device);
        }
      }
      for (const auto& end : ends) active.erase(end.index);
      fill(queue, active);
      if (!active.empty()) {
        // Wait for answers, no longer than until the next retry is due.
        auto wait = world_.turn;
        if (!unwritten.empty()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(unwrittenSince + kGather - now);
          wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
        }
        for (const auto& [index, device] : active) {
          if (!device.waiting) continue;
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(device.due - now);
          wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
        }
        for (auto& finished : world_.network.Wait(wait)) {
          auto found = active.find(static_cast<size_t>(finished.id));
          if (found == active.end()) continue;
          if (auto end = take(found->second, finished)) {
            ends.push_back(std::move(*end));
            active.erase(found);
          }
        }
        sendReady(active, ends);
      }
      // The freed places are filled before the ends are written, so that the
      // connections stay busy while the journal reaches the disk; the stop
      // rule has seen these ends first.
      checkInterrupt();
      if (unwritten.empty() && !ends.empty()) unwrittenSince = world_.now();
      std::move(ends.begin(), ends.end(), std::back_inserter(unwritten));
      int64_t failed = 0;
      for (const auto& end : unwritten) failed += end.result == Result::Failed ? 1 : 0;
      if (auto reason =
              StopReason({.canaryWave = canaryWave(wave), .failures = failures_ + failed, .allowed = allowed_})) {
        stop(*reason);
      }
      fill(queue, active);
      if (!unwritten.empty() &&
          (unwritten.size() >= parallel_ || active.empty() || stopping() || world_.now() - unwrittenSince >= kGather)) {
        settle(unwritten);
        unwritten.clear();
      }
      checkStopRule(wave);
      progress_.elapsed = world_.now() - started_;
      observer_.Progressed(progress_);
      if (active.empty() && (queue.empty() || stopping())) break;
    }
    if (broken_) return;
    if (!stopping() && world_.gate) gateWave(wave);
    if (broken_) return;
    WaveEnd end{.wave = wave};
    for (size_t i = 0; i < plan_.devices.size(); ++i) {
      if (plan_.devices[i].wave != wave) continue;
      if (results_[i] == Result::Ok) ++end.ok;
      if (results_[i] == Result::Failed) ++end.failed;
      if (results_[i] == Result::Unchanged) ++end.unchanged;
    }
    if (!record({WaveJson(plan_, end)})) return;
    observer_.WaveEnded(end, plan_.Waves());
  }

  // Records lines; a journal that cannot be written stops the rollout.
  bool record(const std::vector<std::string>& lines) {
    auto recorded = observer_.Record(lines);
    if (recorded) return true;
    broken_ = true;
    stopReason_ = recorded.error();
    return false;
  }

  void gateWave(int wave) {
    GateVerdict verdict = world_.gate(wave, waveOk_);
    std::vector<DeviceEnd> changed;
    for (auto& end : verdict.changed) {
      if (end.index >= results_.size() || results_[end.index] != Result::Ok) continue;
      changed.push_back(std::move(end));
    }
    if (!changed.empty()) {
      std::vector<std::string> lines;
      for (const auto& end : changed) lines.push_back(DeviceJson(plan_, end));
      if (!record(lines)) return;
      for (const auto& end : changed) {
        results_[end.index] = end.result;
        if (end.result != Result::Ok) {
          --progress_.ok;
          ++progress_.failed;
          ++failures_;
        }
        observer_.DeviceEnded(end);
      }
    }
    if (verdict.stop) {
      stop(*verdict.stop);
    } else {
      checkStopRule(wave);
    }
  }

  RunEnd finish() {
    announce();
    RunEnd end;
    end.state = interrupted_ ? EndState::Interrupted : stopReason_ ? EndState::Stopped : EndState::Complete;
    if (stopReason_) end.reason = *stopReason_;
    for (Result result : results_) {
      if (result == Result::Ok) {
        ++end.ok;
      } else if (result == Result::NotStarted) {
        ++end.notStarted;
      } else if (result == Result::Unchanged) {
        ++end.unchanged;
      } else {
        ++end.failed;
      }
    }
    if (end.state == EndState::Complete && end.ok + end.unchanged != results_.size()) end.state = EndState::Stopped;
    if (!broken_) (void)observer_.Record({EndJson(plan_, end)});
    return end;
  }

  const Plan& plan_;
  const std::vector<std::optional<EarlierSend>>& sentBefore_;
  std::vector<size_t> ready_;  // read, their POST not yet started
  size_t parallel_;
  Surroundings& world_;
  Observer& observer_;
  std::vector<Result> results_;
  std::vector<bool> preDone_ = std::vector<bool>(plan_.devices.size(), false);
  int64_t allowed_ = 0;
  int64_t failures_ = 0;
  std::vector<DeviceEnd> waveOk_;
  std::optional<std::string> stopReason_;
  bool announced_ = false;
  bool interrupted_ = false;
  bool broken_ = false;
  Progress progress_;
  SteadyTime started_;
};

}  // namespace

std::string StatusReason(const net::HttpResponse& answer) {
  return answer.statusLine.empty() ? std::to_string(answer.status) : answer.statusLine;
}

RunEnd RunRollout(const Plan& plan, const std::vector<size_t>& toSend, int64_t parallel,
                  const std::vector<std::optional<DeviceEnd>>& known, Surroundings& world, Observer& observer,
                  const std::vector<std::optional<EarlierSend>>& sentBefore) {
  return Run(plan, parallel, known, world, observer, sentBefore).Go(toSend);
}

}  // namespace kesu::cmd::rollout
