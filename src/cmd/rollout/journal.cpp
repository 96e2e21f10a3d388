/*
 * Turns a rollout's plan and events into JSON lines, appends them to a locked file, and rebuilds
 * the rollout's state from those lines. Writing goes from the JSON functions, which only build
 * text, to JournalWriter::Write, on a writer obtained from Create or Continue. Reading goes from
 * ReadJournal to ParseJournal, which needs the plan line first and replays the later lines over it
 * in file order; the counts, StateText and Unsettled then work on the resulting JournalState. Both
 * directions share member names and texts, so a name changed in a writer must change in planOf,
 * endOf or ParseJournal too.
 */
#include "cmd/rollout/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kesu::cmd::rollout {

namespace {

using nlohmann::json;

// Indexed by the number of a Result, and ResultOf turns an index back into one, so the order must
// follow the enum. Journals store these texts, so a changed text would make ResultOf reject device
// lines already written.
constexpr const char* kResultTexts[] = {"ok", "failed", "not started", "unchanged"};
constexpr const char* kEndTexts[] = {"complete", "stopped", "interrupted"};

// The replace handler puts a substitute character where bytes are not UTF-8; the default handler
// would throw. Line feeds inside `text` come out escaped, which keeps one record on one line.
std::string jsonText(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reads errno when called, so nothing that may change it, such as ::close, belongs between the
// failed call and this.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes `folder` (and its parents) and leaves it readable by its owner alone.
std::expected<void, std::string> makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  // Runs for a folder that existed before as well, and on the last folder alone: parents made
  // above keep the mode the umask gave them.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(systemError("cannot protect " + folder.string()));
  return {};
}

// Opens the journal for appending and takes its lock; the caller owns the descriptor returned.
// `flags` decides about the file itself: Create passes O_CREAT | O_EXCL, Continue passes 0 so that
// a missing journal is an error. O_NOFOLLOW refuses a symbolic link in the file's place.
std::expected<int, std::string> lockedOpen(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(systemError("cannot open the journal " + path.string()));
  // LOCK_NB fails at once instead of waiting for the holder. The lock belongs to the open file, so
  // it goes away when the descriptor is closed, also when the process is killed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected("the journal " + path.string() + " is in use by another kesu process");
  }
  return fd;
}

// The texts are picked by the number of the kind and must stay in the enum's order; targetOf
// compares against the same words. An empty filter is left out and reads back as empty.
json targetJson(const Target& target) {
  static constexpr const char* kKinds[] = {"group", "tenant", "file", "undo", "account"};
  json value = {{"kind", kKinds[static_cast<int>(target.kind)]}, {"value", target.value}};
  if (!target.filter.empty()) value["filter"] = target.filter;
  return value;
}

std::expected<Target, std::string> targetOf(const json& value) {
  Target target;
  const std::string kind = value.value("kind", "");
  if (kind == "group") {
    target.kind = Target::Kind::Group;
  } else if (kind == "tenant") {
    target.kind = Target::Kind::Tenant;
  } else if (kind == "file") {
    target.kind = Target::Kind::File;
  } else if (kind == "undo") {
    target.kind = Target::Kind::Undo;
  } else if (kind == "account") {
    target.kind = Target::Kind::Account;
  } else {
    return std::unexpected("unknown target");
  }
  target.value = value.value("value", "");
  target.filter = value.value("filter", "");
  return target;
}

// Reads back what PlanJson wrote. Most members fall back to a default when absent, but a member of
// the wrong type, or a missing device list or device id, throws a json::exception, which
// ParseJournal catches.
std::expected<Plan, std::string> planOf(const json& line) {
  Plan plan;
  plan.id = line.value("rollout", "");
  plan.started = line.value("started", "");
  plan.environment = line.value("environment", "");
  plan.tenant = line.value("tenant", "");
  plan.tenantId = line.value("tenantId", "");
  plan.serverUrl = line.value("serverurl", "");
  plan.body = line.value("body", "");
  auto target = targetOf(line.value("target", json::object()));
  if (!target) return std::unexpected(target.error());
  plan.target = *target;
  const json options = line.value("options", json::object());
  plan.options.canary = options.value("canary", int64_t{1});
  // These three are stored as text and go through the parsers again, so a value they refuse makes
  // the whole plan unreadable rather than falling back to a default.
  auto waves = ParseWaves(options.value("waves", "100%"));
  auto limit = ParseFailureLimit(options.value("maxFailures", "0"));
  auto pause = ParseDuration(options.value("pause", "0"));
  if (!waves || !limit || !pause) return std::unexpected("unreadable options");
  plan.options.waves = *waves;
  plan.options.maxFailures = *limit;
  plan.options.pause = *pause;
  plan.options.parallel = options.value("parallel", int64_t{8});
  plan.options.retries = options.value("retries", int64_t{2});
  plan.options.watchText = options.value("watch", "");
  // PlanJson writes the watch text only for a gate that is on, so an empty text leaves `watch` at
  // its initial value.
  if (!plan.options.watchText.empty()) {
    auto watch = ParseDuration(plan.options.watchText);
    if (!watch) return std::unexpected("unreadable options");
    plan.options.watch = *watch;
  }
  plan.options.failOn = options.value("failOn", std::vector<std::string>{});
  plan.options.requireLogs = options.value("requireLogs", false);
  plan.options.force = options.value("force", false);
  const json& devices = line.at("devices");
  plan.devices.reserve(devices.size());
  int wave = 1;
  for (const auto& device : devices) {
    PlannedDevice planned{device.at("id").get<std::string>(), device.value("name", ""), device.value("wave", 1),
                          device.value("body", "")};
    // Wave numbers may repeat or rise but not fall, and start at 1 or above: 1, 1, 2, 4 is
    // accepted, while 1, 2, 1 or a leading 0 is refused. Plan order is therefore wave order too.
    if (planned.wave < wave) return std::unexpected("waves out of order");
    wave = planned.wave;
    plan.devices.push_back(std::move(planned));
  }
  if (plan.id.empty()) return std::unexpected("no rollout identifier");
  return plan;
}

RunEnd endOf(const json& line) {
  RunEnd end;
  const std::string state = line.value("state", "");
  // A state that is missing or not recognised counts as stopped, so it is not mistaken for a
  // completed run.
  end.state = state == "complete"      ? EndState::Complete
              : state == "interrupted" ? EndState::Interrupted
                                       : EndState::Stopped;
  end.reason = line.value("reason", "");
  end.ok = line.value("ok", size_t{0});
  end.failed = line.value("failed", size_t{0});
  end.notStarted = line.value("notStarted", size_t{0});
  end.unchanged = line.value("unchanged", size_t{0});
  return end;
}

// The previous set as a member of a line, when it is known.
std::string previousField(const std::optional<std::string>& previous) {
  // An unknown set adds no member at all, while a known one that is not valid JSON is written as
  // null, so a reader can tell the two apart. Parsing and dumping again also squeezes a set spread
  // over several lines into one: `{ "a": 1 }` becomes `,"previous":{"a":1}`.
  if (!previous) return {};
  const json set = json::parse(*previous, nullptr, false);
  return ",\"previous\":" + (set.is_discarded() ? std::string("null") : dumped(set));
}

}  // namespace

std::string_view ResultText(Result result) { return kResultTexts[static_cast<int>(result)]; }

// The inverse of ResultText: "not started" is found at index 2 and gives Result::NotStarted. An
// unknown text gives nullopt, on which ParseJournal skips the device line.
std::optional<Result> ResultOf(std::string_view text) {
  for (int i = 0; i < static_cast<int>(std::size(kResultTexts)); ++i) {
    if (text == kResultTexts[i]) return static_cast<Result>(i);
  }
  return std::nullopt;
}

bool Settled(Result result) { return result == Result::Ok || result == Result::Unchanged; }

std::string_view EndStateText(EndState state) { return kEndTexts[static_cast<int>(state)]; }

std::filesystem::path JournalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative or empty XDG_STATE_HOME is passed over, since its first character is not a slash,
  // and the folder under HOME is used.
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "kesu" / "rollouts";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state" / "kesu" / "rollouts";
}

std::filesystem::path JournalPath(std::string_view id) { return JournalFolder() / (std::string(id) + ".jsonl"); }

std::string JsonString(std::string_view text) { return jsonText(text); }

// Needs ordered_json because plain `json` sorts members by name and would put "devices" first.
std::string PlanEventJson(const Plan& plan) {
  // In this order, as the other events: the kind first.
  const nlohmann::ordered_json event = {
      {"event", "plan"}, {"rollout", plan.id}, {"devices", plan.devices.size()}, {"waves", WaveSizesOf(plan)}};
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string PlanJson(const Plan& plan) {
  json head = {{"event", "plan"},
               {"rollout", plan.id},
               {"started", plan.started},
               {"environment", plan.environment},
               {"tenant", plan.tenant},
               {"tenantId", plan.tenantId},
               {"serverurl", plan.serverUrl},
               {"target", targetJson(plan.target)},
               {"targetText", TargetText(plan.target)},
               {"body", plan.body},
               {"options",
                {{"canary", plan.options.canary},
                 {"waves", WavesText(plan.options.waves)},
                 {"maxFailures", FailureLimitText(plan.options.maxFailures)},
                 {"pause", DurationText(plan.options.pause)},
                 {"parallel", plan.options.parallel},
                 {"retries", plan.options.retries}}}};
  // A gate that is off leaves no trace in the line, and planOf reads the missing members as off,
  // empty and false.
  if (plan.options.watch.count() > 0) {
    head["options"]["watch"] = plan.options.watchText;
    head["options"]["failOn"] = plan.options.failOn;
    head["options"]["requireLogs"] = plan.options.requireLogs;
  }
  if (plan.options.force) head["options"]["force"] = true;
  // The wave sizes are for readers of the line; planOf does not read them back but takes each
  // device's own wave number.
  std::vector<size_t> sizes = WaveSizesOf(plan);
  head["waves"] = sizes;
  // The device list is written piece by piece: a fleet of many thousand
  // devices need not be held twice as JSON values.
  std::string text = dumped(head);
  // Takes off the closing brace of the dumped head so that the device list can be added as its
  // last member; the final "]}" closes both. `{"body":"x"}` thus grows into
  // `{"body":"x","devices":[{"id":"a","wave":1}]}`.
  text.pop_back();
  text += ",\"devices\":[";
  bool first = true;
  for (const auto& device : plan.devices) {
    text += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    text += jsonText(device.id);
    if (!device.name.empty()) text += ",\"name\":" + jsonText(device.name);
    text += ",\"wave\":" + std::to_string(device.wave);
    if (!device.body.empty()) text += ",\"body\":" + jsonText(device.body);
    text += "}";
  }
  text += "]}";
  return text;
}

// Carries no result, so ParseJournal would skip such a line: it is for display and records
// nothing.
std::string PlannedDeviceJson(const Plan& plan, const PlannedDevice& device) {
  std::string text = "{\"event\":\"device\",\"rollout\":" + jsonText(plan.id) +
                     ",\"wave\":" + std::to_string(device.wave) + ",\"device\":" + jsonText(device.id);
  if (!device.name.empty()) text += ",\"name\":" + jsonText(device.name);
  return text + "}";
}

// `end.index` must be a valid place in the plan; it is not checked. Members at their default
// (status 0, empty texts) are left out, and ParseJournal fills in the same defaults.
std::string DeviceJson(const Plan& plan, const DeviceEnd& end) {
  const PlannedDevice& device = plan.devices[end.index];
  std::string text = "{\"event\":\"device\",\"rollout\":" + jsonText(plan.id) +
                     ",\"wave\":" + std::to_string(device.wave) + ",\"device\":" + jsonText(device.id);
  if (!device.name.empty()) text += ",\"name\":" + jsonText(device.name);
  text += ",\"result\":" + jsonText(ResultText(end.result));
  if (end.status != 0) text += ",\"status\":" + std::to_string(end.status);
  if (end.result != Result::NotStarted) text += ",\"attempts\":" + std::to_string(end.attempts);
  if (!end.error.empty()) text += ",\"error\":" + jsonText(end.error);
  if (!end.health.empty()) text += ",\"health\":" + jsonText(end.health);
  if (!end.logLine.empty()) text += ",\"logLine\":" + jsonText(end.logLine);
  return text + previousField(end.previous) + "}";
}

std::string SendingJson(const Plan& plan, size_t index, const std::optional<std::string>& previous) {
  return "{\"event\":\"sending\",\"rollout\":" + jsonText(plan.id) + ",\"device\":" + jsonText(plan.devices[index].id) +
         previousField(previous) + "}";
}

// ParseJournal takes nothing from wave lines; CountWave counts a wave from its device lines
// instead.
std::string WaveJson(const Plan& plan, const WaveEnd& wave) {
  return "{\"event\":\"wave\",\"rollout\":" + jsonText(plan.id) + ",\"wave\":" + std::to_string(wave.wave) +
         ",\"ok\":" + std::to_string(wave.ok) + ",\"failed\":" + std::to_string(wave.failed) +
         (wave.unchanged != 0 ? ",\"unchanged\":" + std::to_string(wave.unchanged) : std::string()) + "}";
}

std::string ResumeJson(const Plan& plan, std::string_view time, int64_t parallel) {
  return "{\"event\":\"resume\",\"rollout\":" + jsonText(plan.id) + ",\"time\":" + jsonText(time) +
         ",\"parallel\":" + std::to_string(parallel) + "}";
}

std::string EndJson(const Plan& plan, const RunEnd& end) {
  std::string text = "{\"event\":\"end\",\"rollout\":" + jsonText(plan.id) +
                     ",\"state\":" + jsonText(EndStateText(end.state)) + ",\"ok\":" + std::to_string(end.ok) +
                     ",\"failed\":" + std::to_string(end.failed) + ",\"notStarted\":" + std::to_string(end.notStarted);
  if (end.unchanged != 0) text += ",\"unchanged\":" + std::to_string(end.unchanged);
  if (!end.reason.empty()) text += ",\"reason\":" + jsonText(end.reason);
  return text + "}";
}

std::expected<JournalWriter, std::string> JournalWriter::Create(const Plan& plan) {
  const auto folder = JournalFolder();
  if (auto made = makePrivateFolder(folder); !made) return std::unexpected(made.error());
  // O_EXCL makes an identifier already in use fail here, before a second plan line could be added
  // to that journal.
  auto fd = lockedOpen(folder / (plan.id + ".jsonl"), O_CREAT | O_EXCL);
  if (!fd) return std::unexpected(fd.error());
  // From here the writer owns the descriptor, so the early return below closes it and releases the
  // lock.
  JournalWriter writer(*fd);
  if (auto written = writer.Write({PlanJson(plan)}); !written) return std::unexpected(written.error());
  // The new file's name reaches the disk too, not only its lines.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Done as far as possible: a folder that cannot be opened or flushed does not fail the rollout,
  // as the plan line itself is already on the disk.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return writer;
}

std::expected<JournalWriter, std::string> JournalWriter::Continue(std::string_view id) {
  const auto path = JournalPath(id);
  auto fd = lockedOpen(path, 0);
  if (!fd) return std::unexpected(fd.error());
  JournalWriter writer(*fd);
  // A line cut short by a crash is closed, so that the next one stands alone.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The lock is already held, so no other writer using it can change the end of the file between
  // this look and the write. An empty file has no last byte to check.
  if (in && in.tellg() > 0) {
    in.seekg(-1, std::ios::end);
    if (in.get() != '\n') {
      // One empty line is written as a lone line feed. A fragment such as `{"event":"dev` then
      // stands on its own line, which ParseJournal skips, instead of swallowing the next record.
      if (auto written = writer.Write({""}); !written) return std::unexpected(written.error());
    }
  }
  return writer;
}

// Leaves -1 behind, so that the destructor of the moved-from writer does not close the descriptor
// and drop the lock.
JournalWriter::JournalWriter(JournalWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// Joins the lines into one buffer first, so they normally go out in a single write. After an error
// some of the text may already be in the file.
std::expected<void, std::string> JournalWriter::Write(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  std::string_view rest = text;
  // A write may take only part of the buffer: if 60 of 100 bytes went out, the next round sends
  // the other 40. An interrupted call is repeated, and a result of 0 counts as failure so that the
  // loop cannot spin.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(systemError("cannot write the journal"));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(systemError("cannot write the journal"));
  }
  return {};
}

// Takes no lock, so a journal can be read while a process is adding to it; a last line caught half
// written is skipped by ParseJournal.
std::expected<JournalState, std::string> ReadJournal(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto state = ParseJournal(text.str());
  if (!state) return std::unexpected(path.string() + ": " + state.error());
  return state;
}

bool JournalInUse(std::string_view id) {
  const int fd = ::open(JournalPath(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Tries a shared lock, which the writer's exclusive one blocks but another such check does not.
  // errno is tested before ::close can change it, and other failures of flock count as not in use.
  // A missing journal has already given false.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::expected<JournalState, std::string> ParseJournal(std::string_view text) {
  JournalState state;
  std::map<std::string, size_t, std::less<>> indexOf;
  bool havePlan = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a line feed the rest of the text is the last line; end + 1 would wrap round to 0
    // there and the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    // A line that cannot be read (one cut short by a crash) records nothing.
    const json event = json::parse(line, nullptr, false);
    // Parsing without exceptions gives a discarded value for broken text, which is no object
    // either, so one test covers both cases.
    if (!event.is_object()) continue;
    const std::string kind = event.value("event", "");
    if (!havePlan) {
      if (kind != "plan") return std::unexpected("not a rollout journal");
      try {
        auto plan = planOf(event);
        if (!plan) return std::unexpected("unreadable plan: " + plan.error());
        state.plan = std::move(*plan);
      } catch (const json::exception&) {
        return std::unexpected("unreadable plan");
      }
      for (size_t i = 0; i < state.plan.devices.size(); ++i) indexOf.emplace(state.plan.devices[i].id, i);
      // Both lists get one empty slot per planned device, the sizes that countOf and Unsettled
      // rely on when they index by plan position.
      state.devices.resize(state.plan.devices.size());
      state.sent.resize(state.plan.devices.size());
      havePlan = true;
      continue;
    }
    if (kind == "device") {
      const auto found = indexOf.find(event.value("device", ""));
      const auto result = ResultOf(event.value("result", ""));
      if (found == indexOf.end() || !result) continue;
      DeviceEnd device{.index = found->second, .result = *result};
      device.status = event.value("status", 0L);
      device.attempts = event.value("attempts", 0);
      device.error = event.value("error", "");
      device.health = event.value("health", "");
      device.logLine = event.value("logLine", "");
      if (event.contains("previous")) device.previous = dumped(event["previous"]);
      // An attempt counts as an earlier send even without a `sending` line before it. This has to
      // come before the move below, which empties `device`.
      if (device.attempts > 0 && !state.sent[found->second]) state.sent[found->second] = EarlierSend{device.previous};
      state.devices[found->second] = std::move(device);
    } else if (kind == "sending") {
      const auto found = indexOf.find(event.value("device", ""));
      // The first send wins: if one run recorded set A before its POST and a resumed run recorded
      // set B, `sent` keeps A, the set from before the rollout touched the device.
      if (found == indexOf.end() || state.sent[found->second]) continue;
      EarlierSend sent;
      if (event.contains("previous")) sent.previous = dumped(event["previous"]);
      state.sent[found->second] = std::move(sent);
    } else if (kind == "resume") {
      // Only the end of the earlier run is forgotten; the device results stay. StateText then
      // answers "running or killed" until another end line follows.
      state.ended = false;
      state.end.reset();
    } else if (kind == "end") {
      state.ended = true;
      state.end = endOf(event);
    }
  }
  if (!havePlan) return std::unexpected("not a rollout journal");
  return state;
}

std::string StateText(const JournalState& journal) {
  if (!journal.ended || !journal.end) return "running or killed";
  return std::string(EndStateText(journal.end->state));
}

namespace {

// The latest results of the devices of `wave`, or of all when it is 0.
Counts countOf(const JournalState& journal, int wave) {
  Counts counts;
  for (size_t i = 0; i < journal.devices.size(); ++i) {
    if (wave != 0 && journal.plan.devices[i].wave != wave) continue;
    const auto& device = journal.devices[i];
    // A device without any line counts as not started, the same as one recorded so. The last
    // branch takes every remaining result as failed.
    if (!device || device->result == Result::NotStarted) {
      ++counts.notStarted;
    } else if (device->result == Result::Ok) {
      ++counts.ok;
    } else if (device->result == Result::Unchanged) {
      ++counts.unchanged;
    } else {
      ++counts.failed;
    }
  }
  return counts;
}

}  // namespace

Counts CountResults(const JournalState& journal) { return countOf(journal, 0); }

Counts CountWave(const JournalState& journal, int wave) { return countOf(journal, wave); }

// Includes devices that have no line yet, besides the failed and the not started ones.
std::vector<size_t> Unsettled(const JournalState& journal) {
  std::vector<size_t> indices;
  for (size_t i = 0; i < journal.devices.size(); ++i) {
    if (!journal.devices[i] || !Settled(journal.devices[i]->result)) indices.push_back(i);
  }
  return indices;
}

}  // namespace kesu::cmd::rollout
