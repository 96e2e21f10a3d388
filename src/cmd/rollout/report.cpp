/*
 * Writes a running rollout's events as text, as JSON lines, or as both on separate streams. The
 * engine calls it as an Observer; most text passes through one function that clears the progress
 * line first, so the two never mix on screen. The last known result of each device is kept, both
 * to avoid showing an ok twice and to name at the end the devices never started. The plan, the
 * streams and the journal are held by reference and must outlive the report.
 */
#include "cmd/rollout/report.hpp"

#include <cstdio>
#include <ostream>

#include "cli/terminal.hpp"

namespace kesu::cmd::rollout {

namespace {

// Returns to the start of the line and clears to its end, so a shorter progress text leaves
// nothing of a longer one behind.
constexpr const char* kErase = "\r\x1b[K";
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 20;

}  // namespace

std::string LabelOf(const PlannedDevice& device, bool escape) {
  auto shown = [escape](const std::string& text) { return escape ? cli::EscapeControls(text) : text; };
  if (device.name.empty()) return shown(device.id);
  return shown(device.name) + " (" + shown(device.id) + ")";
}

std::string DeviceLine(const PlannedDevice& device, const DeviceEnd& end, bool escape) {
  std::string line = std::string(ResultText(end.result)) + " " + LabelOf(device, escape);
  // Only a failure with a reason goes on; the attempts are added when there was more than one, as
  // in "(3 attempts)".
  if (end.result != Result::Failed || end.error.empty()) return line;
  line += ": " + (escape ? cli::EscapeControls(end.error) : end.error);
  if (end.attempts > 1) line += " (" + std::to_string(end.attempts) + " attempts)";
  return line;
}

std::string SummaryLine(const std::string& id, std::string_view state, size_t ok, size_t failed, size_t notStarted,
                        size_t unchanged) {
  return "Rollout " + id + " " + std::string(state) + ": " + std::to_string(ok) + " ok, " +
         (unchanged != 0 ? std::to_string(unchanged) + " unchanged, " : std::string()) + std::to_string(failed) +
         " failed, " + std::to_string(notStarted) + " not started";
}

std::string ProgressText(const Progress& progress) {
  // 7 of 30 devices fill 7 * 20 / 30 = 4 of the 20 cells. An empty total counts as a full bar,
  // which avoids a division by zero. `done` must not exceed `total`, or the count of dots below
  // would wrap.
  const size_t filled = progress.total == 0 ? kBarWidth : progress.done * kBarWidth / progress.total;
  const double seconds = std::chrono::duration<double>(progress.elapsed).count();
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? static_cast<double>(progress.done) / seconds : 0.0);
  return "Wave " + std::to_string(progress.wave) + "/" + std::to_string(progress.waves) + " [" +
         std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + std::to_string(progress.done) + "/" +
         std::to_string(progress.total) + "  ok " + std::to_string(progress.ok) + "  failed " +
         std::to_string(progress.failed) + "  " + rate;
}

Report::Report(cli::Io& io, const Plan& plan, bool json, JournalWriter& journal,
               const std::vector<std::optional<DeviceEnd>>& known)
    : io_(io),
      plan_(plan),
      json_(json),
      journal_(journal),
      latest_(plan.devices.size(), Result::NotStarted),
      progressWanted_(io.errIsTerminal) {
  // Results of earlier runs are the starting point, so that ShowEnd does not list those devices as
  // not started. `known` may be empty, as it is for a new rollout.
  for (size_t i = 0; i < known.size() && i < latest_.size(); ++i) {
    if (known[i]) latest_[i] = known[i]->result;
  }
}

Report::~Report() { eraseProgress(); }

std::ostream& Report::text() const { return json_ ? io_.err : io_.out; }

bool Report::textEscaped() const { return json_ ? io_.errIsTerminal : io_.outIsTerminal; }

void Report::eraseProgress() {
  if (!progressShown_) return;
  io_.err << kErase << std::flush;
  progressShown_ = false;
}

void Report::line(std::ostream& out, const std::string& text) {
  // The progress line sits on standard error without a line end, so it is cleared even when the
  // text goes to standard output; on a terminal both share the screen.
  eraseProgress();
  out << text << '\n' << std::flush;
}

void Report::Note(const std::string& text) { line(json_ ? io_.err : io_.out, text); }

void Report::ShowPlan() {
  line(text(), PlanLine(plan_));
  ShowPlanEvent();
}

void Report::ShowPlanEvent() {
  if (json_) line(io_.out, PlanEventJson(plan_));
}

std::expected<void, std::string> Report::Record(const std::vector<std::string>& lines) { return journal_.Write(lines); }

void Report::DeviceEnded(const DeviceEnd& end) {
  // An ok device that passed its health gate was shown already; its JSON line gains the health.
  const bool shown = latest_[end.index] == Result::Ok && end.result == Result::Ok;
  latest_[end.index] = end.result;
  if (!shown) line(text(), DeviceLine(plan_.devices[end.index], end, textEscaped()));
  if (json_) {
    // The previous set is the journal's, for an undo; not news for a reader.
    DeviceEnd event = end;
    event.previous.reset();
    line(io_.out, DeviceJson(plan_, event));
  }
}

void Report::WaveEnded(const WaveEnd& wave, int waves) {
  line(text(), "Wave " + std::to_string(wave.wave) + " of " + std::to_string(waves) + ": " + std::to_string(wave.ok) +
                   " ok, " + (wave.unchanged != 0 ? std::to_string(wave.unchanged) + " unchanged, " : std::string()) +
                   std::to_string(wave.failed) + " failed");
  if (json_) line(io_.out, WaveJson(plan_, wave));
}

void Report::Stopped(const std::string& reason) { line(text(), "Rollout stopped: " + reason); }

void Report::Progressed(const Progress& progress) {
  if (!progressWanted_) return;
  // After a draw at 250 ms, an update at 320 ms is skipped and one at 350 ms is drawn. The update
  // that reaches the total is drawn whatever the time, so the bar does not stay short of its end.
  if (lastDrawn_ && progress.elapsed - *lastDrawn_ < kRedrawEvery && progress.done != progress.total) return;
  lastDrawn_ = progress.elapsed;
  io_.err << kErase << ProgressText(progress) << std::flush;
  progressShown_ = true;
}

void Report::ShowEnd(const RunEnd& end) {
  if (json_) {
    for (size_t i = 0; i < latest_.size(); ++i) {
      // DeviceEnded is what changes an entry, so whatever still reads NotStarted has had no JSON
      // line in this run.
      if (latest_[i] != Result::NotStarted) continue;
      line(io_.out, DeviceJson(plan_, DeviceEnd{.index = i, .result = Result::NotStarted}));
    }
    line(io_.out, EndJson(plan_, end));
  }
  line(text(), SummaryLine(plan_.id, EndStateText(end.state), end.ok, end.failed, end.notStarted, end.unchanged));
}

}  // namespace kesu::cmd::rollout
