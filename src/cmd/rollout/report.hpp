// What a rollout shows while it runs: the plan line, one line per device as
// it ends, one per wave, the reason of a stop and the closing summary; with
// --json, JSON lines on standard output and every other line on standard
// error. On a terminal, a progress line on standard error is redrawn in
// place and erased before any other line is printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/io.hpp"
#include "cmd/rollout/engine.hpp"
#include "cmd/rollout/journal.hpp"
#include "cmd/rollout/plan.hpp"

namespace kesu::cmd::rollout {

// "NAME (ID)" when the name is known, else the identifier; control
// characters escaped when `escape`.
std::string LabelOf(const PlannedDevice& device, bool escape);

// "failed LABEL: REASON (3 attempts)", "ok LABEL", "unchanged LABEL", "not started LABEL".
std::string DeviceLine(const PlannedDevice& device, const DeviceEnd& end, bool escape);

// "Rollout ID STATE: N ok, N failed, N not started", with ", N unchanged" after ok when there are such devices.
std::string SummaryLine(const std::string& id, std::string_view state, size_t ok, size_t failed, size_t notStarted,
                        size_t unchanged = 0);

// The progress line's text (without the redraw codes).
std::string ProgressText(const Progress& progress);

class Report final : public Observer {
 public:
  // `journal` records the lines; `known` holds the devices' ends of earlier runs.
  Report(cli::Io& io, const Plan& plan, bool json, JournalWriter& journal,
         const std::vector<std::optional<DeviceEnd>>& known);
  ~Report() override;

  // The plan line and, with --json, its event; or the event alone.
  void ShowPlan();
  void ShowPlanEvent();
  // The closing lines: with --json the devices not started, then the end.
  void ShowEnd(const RunEnd& end);
  // A line of the command's own (a refusal, a note) where text lines go.
  void Note(const std::string& line);

  std::expected<void, std::string> Record(const std::vector<std::string>& lines) override;
  void DeviceEnded(const DeviceEnd& end) override;
  void WaveEnded(const WaveEnd& wave, int waves) override;
  void Stopped(const std::string& reason) override;
  void Progressed(const Progress& progress) override;

 private:
  std::ostream& text() const;
  bool textEscaped() const;
  void line(std::ostream& out, const std::string& text);
  void eraseProgress();

  cli::Io& io_;
  const Plan& plan_;
  bool json_;
  JournalWriter& journal_;
  std::vector<Result> latest_;
  bool progressShown_ = false;
  bool progressWanted_ = false;
  std::optional<std::chrono::steady_clock::duration> lastDrawn_;
};

}  // namespace kesu::cmd::rollout
