// The journal of a rollout: an append-only file of JSON lines,
// $XDG_STATE_HOME/kesu/rollouts/ID.jsonl. The first line is the plan; then
// one line per device that ended and per wave, a `resume` line where a later
// process took the rollout up again, and an `end` line when a run ended.
// Every state (what is done, what a resumption sends, the summary, the
// listing) is read back from these lines; nothing is kept beside them.
//
// A line is written whole with one write and flushed to the disk before what
// it records counts, so a process killed at any moment leaves a journal that
// tells exactly which devices ended and how. The journal never holds a token.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rollout/plan.hpp"

namespace kesu::cmd::rollout {

// How a device ended. More results may follow; code that sorts results
// treats an unknown one like `failed` unless it says otherwise.
// Unchanged: the device ran the set already and was not sent it.
enum class Result { Ok, Failed, NotStarted, Unchanged };
std::string_view ResultText(Result result);  // "ok", "failed", "not started", "unchanged"
std::optional<Result> ResultOf(std::string_view text);
// True for a result after which the device is not sent again.
bool Settled(Result result);

struct DeviceEnd {
  size_t index = 0;  // the device's place in the plan
  Result result = Result::NotStarted;
  long status = 0;  // the last answer's status; 0 when none came
  int attempts = 0;
  std::string error;                    // why it failed
  std::string health;                   // empty when not judged
  std::string logLine;                  // the log line that failed its health gate
  std::optional<std::string> previous;  // the device's container set before, as JSON text
};

// A POST an earlier run made, which the hub may have applied even though no
// end was recorded for it (the process was killed while it was in flight) or
// the end recorded a failure (the answer was lost). `previous` is the set the
// device ran before the first such POST.
struct EarlierSend {
  std::optional<std::string> previous;
};

struct WaveEnd {
  int wave = 0;
  size_t ok = 0;
  size_t failed = 0;
  size_t unchanged = 0;
};

enum class EndState { Complete, Stopped, Interrupted };
std::string_view EndStateText(EndState state);  // "complete", "stopped", "interrupted"

struct RunEnd {
  EndState state = EndState::Complete;
  std::string reason;  // why it stopped, when it did
  size_t ok = 0, failed = 0, notStarted = 0;
  size_t unchanged = 0;
};

// The folder of the journals: $XDG_STATE_HOME/kesu/rollouts when that is an
// absolute path, else ~/.local/state/kesu/rollouts.
std::filesystem::path JournalFolder();
std::filesystem::path JournalPath(std::string_view id);

// `text` as a JSON string, quotes included (bytes that are not UTF-8 replaced).
std::string JsonString(std::string_view text);
// The plan as --json shows it: {"event":"plan","rollout":ID,"devices":N,"waves":[...]}.
std::string PlanEventJson(const Plan& plan);
// A device of a dry run as --json shows it: its wave, identifier and name.
std::string PlannedDeviceJson(const Plan& plan, const PlannedDevice& device);

// The JSON lines, each without its line feed. The device and wave lines are
// also what --json prints, with the rollout's identifier.
std::string PlanJson(const Plan& plan);
std::string DeviceJson(const Plan& plan, const DeviceEnd& end);
std::string WaveJson(const Plan& plan, const WaveEnd& wave);
// Recorded before a device's first POST that follows reading its set.
std::string SendingJson(const Plan& plan, size_t index, const std::optional<std::string>& previous);
std::string ResumeJson(const Plan& plan, std::string_view time, int64_t parallel);
std::string EndJson(const Plan& plan, const RunEnd& end);

// An open journal; one process writes it at a time (it holds a lock on it).
class JournalWriter {
 public:
  // A new journal for `plan`, its folder made 0700 and the file 0600, the
  // plan line written.
  static std::expected<JournalWriter, std::string> Create(const Plan& plan);
  // The journal of rollout `id` opened to add lines; refused while another
  // process writes it.
  static std::expected<JournalWriter, std::string> Continue(std::string_view id);

  JournalWriter(JournalWriter&& other) noexcept;
  JournalWriter& operator=(JournalWriter&&) = delete;
  ~JournalWriter();

  // Writes the lines (each without its line feed) and waits until they are on the disk.
  std::expected<void, std::string> Write(const std::vector<std::string>& lines);

 private:
  explicit JournalWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a journal says, read back.
struct JournalState {
  Plan plan;
  std::vector<std::optional<DeviceEnd>> devices;  // per plan device, its latest line
  std::vector<std::optional<EarlierSend>> sent;   // per plan device, its first POST's previous set
  std::optional<RunEnd> end;                      // the last run's end, when it ended
  bool ended = false;                             // the last run wrote its end line
};

std::expected<JournalState, std::string> ReadJournal(const std::filesystem::path& path);
// True while a process writes the journal of rollout `id` (it holds the lock).
bool JournalInUse(std::string_view id);
// Reads the lines of a journal held in memory.
std::expected<JournalState, std::string> ParseJournal(std::string_view text);

// "complete", "stopped", "interrupted", or "running or killed" while the last
// run has no end line.
std::string StateText(const JournalState& journal);
// The devices' latest results: ok, failed and the rest (not started, never sent).
struct Counts {
  size_t ok = 0, failed = 0, notStarted = 0;
  size_t unchanged = 0;
};
Counts CountResults(const JournalState& journal);
Counts CountWave(const JournalState& journal, int wave);
// The plan's devices a resumption sends, in plan order: all but the settled.
std::vector<size_t> Unsettled(const JournalState& journal);

}  // namespace kesu::cmd::rollout
