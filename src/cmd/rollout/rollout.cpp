// `kesu rollout`: one container set sent to every device of a group, of the
// tenant or of a list, in waves, with a journal that a later `resume`
// completes. `list` and `show`, which read the journals back, have files of their own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "auth/auth.hpp"
#include "cli/group.hpp"
#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/rollout/engine.hpp"
#include "cmd/rollout/journal.hpp"
#include "cmd/rollout/plan.hpp"
#include "cmd/rollout/read_back.hpp"
#include "cmd/rollout/report.hpp"
#include "cmd/rollout/safety.hpp"
#include "cmd/shared/container_set.hpp"
#include "cmd/shared/device_listing.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "config/config.hpp"
#include "hub/request.hpp"
#include "net/exchange.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd {

namespace {

using rollout::Plan;

// The message in parallelOf and the help texts spell out this limit as 64, so they have to change
// with it.
constexpr int64_t kMostParallel = 64;
// Pages of 100 devices read for a plan at most: a million devices.
constexpr int kMostListingPages = 10'000;

// ------------------------------------------------------------ signals

// The first SIGINT or SIGTERM asks the rollout to stop starting devices; a
// second one ends the process at once (every journal line is already whole).
std::atomic<int> gSignal{0};

// The exchange stores the signal and tells in one step whether one came before. _exit is used
// because it may be called from a signal handler, where exit may not; the status is 130 for SIGINT
// and 143 for SIGTERM.
extern "C" void onStopSignal(int signal) {
  if (gSignal.exchange(signal) != 0) ::_exit(128 + signal);
}

// Installs the stop handlers for as long as it lives, then puts back those it found. Outside its
// life, as during the listing and the question, Ctrl-C has whatever effect it had before.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers are in place, so a signal caught from then on is not wiped out.
    gSignal = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  // A copy would restore the old handlers when it ends, while the first object still counts on its
  // own being installed.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ = {};
  struct sigaction oldTerm_ = {};
};

// ------------------------------------------------------------ options

std::optional<cli::Refusal> refusal(const cli::Command& cmd, std::string line) {
  return cli::Refusal{std::move(line), cmd.flags.GetBool("json")};
}

std::expected<int64_t, std::string> parallelOf(const cli::Command& cmd) {
  const int64_t parallel = cmd.flags.GetInt("parallel");
  if (parallel < 1 || parallel > kMostParallel) return std::unexpected("--parallel must be between 1 and 64");
  return parallel;
}

// Reads the flags of `start` into options and stops at the first one refused, returning its
// message. It changes nothing outside its result, so checkStart can run it as a test and `start`
// can run it again for the values.
std::expected<rollout::Options, std::string> optionsOf(const cli::Command& cmd) {
  rollout::Options options;
  options.canary = cmd.flags.GetInt("canary");
  if (options.canary < 0) return std::unexpected("--canary must be 0 or more");
  options.retries = cmd.flags.GetInt("retries");
  if (options.retries < 0 || options.retries > 100) return std::unexpected("--retries must be between 0 and 100");
  auto waves = rollout::ParseWaves(cmd.flags.GetText("waves"));
  if (!waves) return std::unexpected(waves.error());
  options.waves = *waves;
  auto limit = rollout::ParseFailureLimit(cmd.flags.GetText("max-failures"));
  if (!limit) return std::unexpected(limit.error());
  options.maxFailures = *limit;
  auto pause = rollout::ParseDuration(cmd.flags.GetText("pause"));
  // ParseDuration does not know which flag it reads, so the flag's name is put in front here.
  if (!pause) return std::unexpected("invalid --pause: " + pause.error());
  options.pause = *pause;
  auto parallel = parallelOf(cmd);
  if (!parallel) return std::unexpected(parallel.error());
  options.parallel = *parallel;
  if (auto safety = rollout::ReadSafetyOptions(cmd, options); !safety) return std::unexpected(safety.error());
  return options;
}

// Refuses bad flag combinations before the run step, and so before any device is listed or a
// journal is created. Passing optionsOf here is what allows `start` to use its result without a
// check.
std::optional<cli::Refusal> checkStart(cli::Command& cmd, const cli::Args& args) {
  if (args.empty()) return refusal(cmd, "No container images specified");
  // --group and --devices count when given at all, even with an empty text, which the checks below
  // refuse; --all counts by its value.
  const int targets = (cmd.flags.Changed("group") ? 1 : 0) + (cmd.flags.GetBool("all") ? 1 : 0) +
                      (cmd.flags.Changed("devices") ? 1 : 0);
  if (targets != 1) return refusal(cmd, "Give exactly one of --group, --all or --devices");
  if (cmd.flags.Changed("filter") && cmd.flags.Changed("devices")) {
    return refusal(cmd, "--filter goes with --group or --all");
  }
  if (cmd.flags.Changed("group") && cmd.flags.GetText("group").empty()) return refusal(cmd, "--group needs a group ID");
  if (cmd.flags.Changed("devices") && cmd.flags.GetText("devices").empty()) {
    return refusal(cmd, "--devices needs a file, or - for standard input");
  }
  if (auto options = optionsOf(cmd); !options) return refusal(cmd, options.error());
  return std::nullopt;
}

// ------------------------------------------------------------ targets

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  // The carriage return is trimmed as well, so a list with Windows line ends gives the same
  // identifiers.
  return std::string(text);
}

// Identifiers one per line; blank lines and lines starting with "#" skipped,
// and a UTF-8 byte order mark before the first (as some editors write it).
std::expected<std::vector<shared::DeviceLabel>, std::string> devicesFromFile(cli::Io& io, const std::string& file) {
  std::vector<shared::DeviceLabel> devices;
  bool first = true;
  auto take = [&devices, &first](std::string_view line) {
    // The mark is taken off before trimming, which would not remove it; left in place it would
    // become part of the first identifier or hide a leading "#". Only the first line is tested.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first = false;
    std::string id = trimmed(line);
    // No name is known for a listed identifier, so LabelOf will show the identifier alone.
    if (!id.empty() && id.front() != '#') devices.push_back({std::move(id), ""});
  };
  if (file == "-") {
    while (auto line = io.in.ReadLine()) take(*line);
    return devices;
  }
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read " + file);
  for (std::string line; std::getline(in, line);) take(line);
  // The loop ends the same way at the end of the file and on a read error. Without this check a
  // file read halfway would pass for the complete list.
  if (in.bad()) return std::unexpected("cannot read " + file);
  return devices;
}

std::expected<std::vector<shared::DeviceLabel>, std::string> targetDevices(cli::Io& io, const rollout::Target& target) {
  if (target.kind == rollout::Target::Kind::File) return devicesFromFile(io, target.value);
  const shared::ListingOptions options{.filter = target.filter, .maxPages = kMostListingPages};
  bool cut = false;
  // Tenant and account targets share one listing call; the login's scope, read in `start`, only
  // decides how the target is named.
  auto listed = target.kind == rollout::Target::Kind::Group ? shared::GroupDevices(target.value, &cut, options)
                                                            : shared::TenantDevices(&cut, options);
  // A plan must hold the whole fleet: a listing cut short is no plan.
  if (listed && cut) {
    return std::unexpected("The device listing stopped at its limit of " + std::to_string(kMostListingPages) +
                           " pages; deploy from a list of identifiers with --devices");
  }
  if (listed) return std::move(*listed);
  if (listed.error().kind == shared::ListingError::Kind::NoAnswer) return std::unexpected(listed.error().text);
  // Nothing found is passed on as an empty list, so `start` ends with "No devices to deploy to"
  // and not with a listing error.
  if (listed.error().kind == shared::ListingError::Kind::NotFound) return std::vector<shared::DeviceLabel>{};
  return std::unexpected("Error listing the devices of " + rollout::TargetText(target) + ": " + listed.error().text);
}

// Listing order, each identifier once.
std::vector<rollout::PlannedDevice> plannedDevices(std::vector<shared::DeviceLabel> devices) {
  std::vector<rollout::PlannedDevice> planned;
  std::set<std::string, std::less<>> seen;
  for (auto& device : devices) {
    // The set takes its own copy of the identifier, so the one in `device` can still be moved
    // below. The first entry wins and keeps its name; a repeated line in a file would otherwise
    // send to the device twice and distort the wave sizes.
    if (!seen.insert(device.id).second) continue;
    // Wave 1 is only a start value; AssignWaves sets the real one. The device's own body stays
    // empty.
    planned.push_back({std::move(device.id), std::move(device.name), 1});
  }
  return planned;
}

// The random digits tell apart two rollouts started within the same second.
std::string newRolloutId(cli::Io& io) {
  std::random_device random;
  return rollout::RolloutId(cli::NowSeconds(io.clock), random());
}

// ------------------------------------------------------------ running

bool answeredYes(cli::Io& io, size_t devices) {
  // The question goes to standard error, which keeps standard output free for the JSON lines.
  io.err << "Deploy to " << devices << " devices? [y/N] " << std::flush;
  const auto answer = io.in.ReadLine();
  // End of input counts as no. The line end is written because nobody typed one, so the shell's
  // prompt starts on a fresh line.
  if (!answer) {
    io.err << '\n';
    return false;
  }
  const std::string word = util::AsciiLower(trimmed(*answer));
  // Only y and yes agree, in any case and with blanks around them; an empty answer declines.
  return word == "y" || word == "yes";
}

// The address comes from the plan, so a resumed rollout sends to the server recorded in its
// journal and not to the one in the current profile.
net::HttpRequest postOf(const Plan& plan, const rollout::PlannedDevice& device) {
  return hub::HttpRequestOf({.method = "POST",
                             .address = plan.serverUrl + shared::ContainerSetPath(device.id),
                             .headers = shared::kContainerSetHeaders,
                             .body = rollout::BodyOf(plan, device)});
}

int exitStatusOf(const rollout::RunEnd& end) {
  // An interruption ends with 143 after SIGTERM and with 130 in every other case. A rollout that
  // stopped or had failures ends with 1.
  if (end.state == rollout::EndState::Interrupted) return 128 + (gSignal.load() == SIGTERM ? SIGTERM : SIGINT);
  return end.state == rollout::EndState::Complete ? 0 : 1;
}

// Lets the health gate's watch pass; false once the user asked to stop.
bool watchFor(std::chrono::milliseconds duration) {
  constexpr auto kLook = std::chrono::milliseconds(100);
  const auto until = std::chrono::steady_clock::now() + duration;
  // Sleeping in short slices lets a stop be noticed after about 100 ms even in a long watch: 250
  // ms is slept as 100, 100 and about 50. With a signal already pending the answer is false, even
  // for a zero duration.
  while (gSignal.load() == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    std::this_thread::sleep_for(std::min(left, kLook));
  }
  return false;
}

// Runs the plan's devices `toSend` with the journal open; returns the exit status.
int runPlan(cli::Io& io, const Plan& plan, rollout::JournalWriter& journal, const std::vector<size_t>& toSend,
            int64_t parallel, const std::vector<std::optional<rollout::DeviceEnd>>& known, bool json, bool planShown,
            const std::vector<std::optional<rollout::EarlierSend>>& sentBefore = {}) {
  // Declared before the gate, whose note callback holds a reference to it, so the report is still
  // there for as long as the gate can call it.
  rollout::Report report(io, plan, json, journal, known);
  // A start has shown its plan line before asking.
  if (planShown) {
    report.ShowPlanEvent();
  } else {
    report.ShowPlan();
  }
  // The gate and the network are set up before anything is sent. When either fails the journal
  // already exists, so the rollout can be resumed once the cause is gone.
  auto gate = rollout::HealthGateStep(plan, watchFor, [&report](const std::string& note) { report.Note(note); });
  if (!gate) {
    report.Note(gate.error());
    return 1;
  }
  // The handlers go in only now, when there are devices to let finish; watchFor and the
  // `interrupted` callback see the signal through gSignal.
  StopSignals signals;
  // There may be as many connections as devices in flight, so a device need not wait for another's
  // connection.
  auto network = net::OpenExchange({.maxConnections = static_cast<size_t>(parallel)});
  if (!network) {
    report.Note(network.error());
    return 1;
  }
  rollout::Surroundings world{
      .network = **network,
      .now = [] { return std::chrono::steady_clock::now(); },
      .interrupted = [] { return gSignal.load() != 0; },
      .loginExpired = [] { return auth::LoginRequired(); },
      .loginExpiredReason = "login expired: run kesu login, then kesu rollout resume " + plan.id,
      .post = [&plan](const rollout::PlannedDevice& device) { return postOf(plan, device); },
      .pre = rollout::RunningSetStep(plan),
      .gate = std::move(*gate)};
  // `toSend` holds indexes into plan.devices. `known` and `sentBefore` carry what earlier runs
  // left in the journal; both are empty for a new rollout.
  const rollout::RunEnd end = rollout::RunRollout(plan, toSend, parallel, known, world, report, sentBefore);
  report.ShowEnd(end);
  return exitStatusOf(end);
}

// A new rollout: its plan line, the question on a terminal (unless --yes),
// its journal, then every device of the plan; returns the exit status.
int confirmAndRun(cli::Command& cmd, const Plan& plan) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  std::ostream& text = json ? io.err : io.out;
  text << rollout::PlanLine(plan) << std::endl;
  // Asks only when standard input can answer and standard error can show the question; a script or
  // a pipe goes ahead without --yes.
  if (io.inIsTerminal && io.errIsTerminal && !cmd.flags.GetBool("yes") && !answeredYes(io, plan.devices.size())) {
    return 1;
  }
  // Created only after the yes, so a declined rollout leaves no journal for `resume` or `list` to
  // find. Without a journal nothing is sent.
  auto journal = rollout::JournalWriter::Create(plan);
  if (!journal) {
    text << journal.error() << std::endl;
    return 1;
  }
  std::vector<size_t> all(plan.devices.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  // `planShown` is true because the plan line was printed above; with --json the plan's event
  // still follows from the report.
  return runPlan(io, plan, *journal, all, plan.options.parallel, {}, json, true);
}

int start(cli::Command& cmd, const cli::Args& args) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  std::ostream& text = json ? io.err : io.out;
  Plan plan;
  // Taken first because AssignWaves below needs the canary and the wave shares.
  plan.options = *optionsOf(cmd);  // checked by the pre-run step
  if (cmd.flags.Changed("group")) {
    plan.target = {rollout::Target::Kind::Group, cmd.flags.GetText("group"), cmd.flags.GetText("filter")};
  } else if (cmd.flags.GetBool("all")) {
    // An account-scoped login sees the account's devices, and names no tenant.
    plan.target = config::Profile("scope") == "account"
                      ? rollout::Target{rollout::Target::Kind::Account, config::Profile("accountname"),
                                        cmd.flags.GetText("filter")}
                      : rollout::Target{rollout::Target::Kind::Tenant, config::Profile("tenantname"),
                                        cmd.flags.GetText("filter")};
  } else {
    plan.target = {rollout::Target::Kind::File, cmd.flags.GetText("devices"), ""};
  }
  auto devices = targetDevices(io, plan.target);
  if (!devices) {
    text << devices.error() << std::endl;
    return 1;
  }
  plan.devices = plannedDevices(std::move(*devices));
  // Checked before the plan gets its identifier, so an empty group, an empty file or one with
  // nothing but comments ends here without a trace.
  if (plan.devices.empty()) {
    text << "No devices to deploy to" << std::endl;
    return 1;
  }
  plan.id = newRolloutId(io);
  plan.started = rollout::UtcTime(cli::NowSeconds(io.clock));
  plan.environment = config::CurrentEnv();
  plan.tenant = config::Profile("tenantname");
  plan.tenantId = config::Profile("tenantid");
  plan.serverUrl = config::Profile("serverurl");
  plan.body = shared::ContainerSetBody(args);
  // Needs the final device list, duplicates removed, together with the options; the dry run and
  // the real run then show the same waves.
  rollout::AssignWaves(plan);

  // A dry run ends here, before the question and the journal, so it leaves nothing that could be
  // resumed.
  if (cmd.flags.GetBool("dry-run")) {
    // With --json, standard output carries JSON lines only, as for a rollout.
    const bool escape = io.outIsTerminal;
    io.out << (json ? rollout::PlanEventJson(plan) : rollout::PlanLine(plan)) << '\n';
    for (const auto& device : plan.devices) {
      if (json) {
        io.out << rollout::PlannedDeviceJson(plan, device) << '\n';
      } else {
        io.out << "wave " << device.wave << ' ' << rollout::LabelOf(device, escape) << '\n';
      }
    }
    io.out << std::flush;
    return 0;
  }
  return confirmAndRun(cmd, plan);
}

// The refusal of a rollout of another environment or tenant.
std::string belongsElsewhere(const Plan& plan) {
  return "Rollout " + plan.id + " belongs to environment " + plan.environment + ", tenant " + plan.tenant;
}

// Continues a journal named by ID or, without one, the newest unfinished one. The checks run on a
// first reading; once the journal is open for writing it is read again, and only that second state
// decides what is sent.
int resume(cli::Command& cmd, const cli::Args& args) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  std::ostream& text = json ? io.err : io.out;
  std::optional<rollout::JournalState> journal;
  if (!args.empty()) {
    auto read = rollout::JournalOf(args[0]);
    if (!read) {
      text << read.error() << std::endl;
      return 1;
    }
    journal = std::move(*read);
  } else {
    for (auto& listed : rollout::Journals()) {
      // Journals are sorted newest first, so the first match is the newest. Rollouts of other
      // environments or tenants are passed over here, while one named by ID is refused below with
      // a message.
      if (rollout::Ours(listed.journal) && rollout::StateText(listed.journal) != "complete") {
        journal = std::move(listed.journal);
        break;
      }
    }
    if (!journal) {
      text << "No rollout to resume" << std::endl;
      return 1;
    }
  }
  // A reference into `journal`, which must stay in place until the function ends. From the second
  // reading on, only the identifier is the same for certain.
  const Plan& plan = journal->plan;
  if (!rollout::Ours(*journal)) {
    text << belongsElsewhere(plan) << std::endl;
    return 1;
  }
  if (rollout::StateText(*journal) == "complete") {
    text << "Rollout " << plan.id << " is complete" << std::endl;
    return 1;
  }
  // This and the check of --parallel come before the journal is opened for writing, so a refused
  // resume adds no line to it.
  if (auto refused = rollout::WatchScopeRefusal(plan.options)) {
    text << *refused << std::endl;
    return 1;
  }
  auto parallel =
      cmd.flags.Changed("parallel") ? parallelOf(cmd) : std::expected<int64_t, std::string>(plan.options.parallel);
  if (!parallel) {
    text << parallel.error() << std::endl;
    return 1;
  }
  auto writer = rollout::JournalWriter::Continue(plan.id);
  if (!writer) {
    text << writer.error() << std::endl;
    return 1;
  }
  // Read again under the lock: a process that held it may have added lines.
  auto current = rollout::ReadJournal(rollout::JournalPath(plan.id));
  if (!current) {
    text << current.error() << std::endl;
    return 1;
  }
  // The resumption is recorded before any device is sent to; if that line cannot be written,
  // nothing is sent.
  if (auto written =
          writer->Write({rollout::ResumeJson(current->plan, rollout::UtcTime(cli::NowSeconds(io.clock)), *parallel)});
      !written) {
    text << written.error() << std::endl;
    return 1;
  }
  // Everything passed on comes from `current`, so a device settled between the two readings is not
  // picked by the older state. The plan line has not been shown yet, hence the false.
  return runPlan(io, current->plan, *writer, rollout::Unsettled(*current), *parallel, current->devices, json, false,
                 current->sent);
}

// ------------------------------------------------------------ undo

// A new rollout that sends every device whose set rollout ID replaced its
// previous set back: one wave, no canary, no stop on failures (every device
// that can be put back is), no health gate.
int undo(cli::Command& cmd, const cli::Args& args) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  std::ostream& text = json ? io.err : io.out;
  auto journal = rollout::JournalOf(args[0]);
  if (!journal) {
    text << journal.error() << std::endl;
    return 1;
  }
  const Plan& undone = journal->plan;
  if (!rollout::Ours(*journal)) {
    text << belongsElsewhere(undone) << std::endl;
    return 1;
  }
  // A process still writing its journal holds the journal's lock.
  if (rollout::JournalInUse(undone.id)) {
    text << "Rollout " << undone.id << " is still running" << std::endl;
    return 1;
  }
  auto parallel = parallelOf(cmd);
  if (!parallel) {
    text << parallel.error() << std::endl;
    return 1;
  }
  auto selection = rollout::SelectUndo(*journal);
  const bool escape = json ? io.errIsTerminal : io.outIsTerminal;
  // Devices that cannot be put back are named before the question, so the user answers knowing
  // what will be left out.
  for (const auto& device : selection.unknown) {
    text << "cannot undo " << rollout::LabelOf(device, escape) << ": previous set unknown" << std::endl;
  }
  if (selection.devices.empty()) {
    text << "No devices to undo" << std::endl;
    return 1;
  }
  Plan plan;
  plan.id = newRolloutId(io);
  plan.started = rollout::UtcTime(cli::NowSeconds(io.clock));
  // Ours has just matched the environment and the tenant's identifier with the current login, so
  // these copies fit it too. The server address is read from the profile, not from the old plan.
  plan.environment = undone.environment;
  plan.tenant = undone.tenant;
  plan.tenantId = undone.tenantId;
  plan.serverUrl = config::Profile("serverurl");
  plan.target = {rollout::Target::Kind::Undo, undone.id, ""};
  // Used for a device without a body of its own; the others carry the set they go back to.
  plan.body = R"({"containers":null})";
  // Without a canary and with the default share of 100%, WaveSizes gives a single wave.
  plan.options.canary = 0;
  // 100% allows as many failures as there are devices, 7 for 7, so the count can never exceed it.
  plan.options.maxFailures = {100, true};
  plan.options.retries = undone.options.retries;
  plan.options.parallel = *parallel;
  plan.devices = std::move(selection.devices);
  // Needed for an undo too, as the selected devices must carry wave numbers of this plan.
  rollout::AssignWaves(plan);
  const int status = confirmAndRun(cmd, plan);
  // Devices that could not be put back leave the undo unfinished.
  return status == 0 && !selection.unknown.empty() ? 1 : status;
}

// ------------------------------------------------------------ the tree

constexpr const char* kStartLongHelp =
    "\n\tSends one container set to every device of a group (--group), of the tenant (--all) or of a list\n"
    "\tof identifiers (--devices FILE, - for standard input), in waves: a canary first, then cumulative\n"
    "\tshares of the rest. Once more devices have failed than --max-failures allows, or the canary fails,\n"
    "\tno new device is started. Every rollout keeps a journal in $XDG_STATE_HOME/kesu/rollouts, from\n"
    "\twhich `kesu rollout resume` continues it.\n"
    "\t\n"
    "\tThe pairs are those of `kesu run`: NAME IMAGE_REF[:TAG], the tag 'latest' when not given.\n"
    "\t\n"
    "\tThe exit status is 0 when every device ended ok, 1 when any failed or the rollout stopped,\n"
    "\tand 130 (SIGINT) or 143 (SIGTERM) when it was interrupted. A first Ctrl-C starts no new device,\n"
    "\tlets those in flight finish and writes the journal; a second one ends at once.\n"
    "\t\n"
    "\tExample:\n"
    "\tkesu rollout start -g 12345678-1234-1234-1234-123456789012 --canary 1 --waves 10%,50%,100% app myimage:2.0\n"
    "\tkesu rollout start --all --filter pump --max-failures 5% --pause 5m app myimage:2.0\n"
    "\tkesu rollout start --devices ids.txt --dry-run app myimage:2.0";

// Ties the flags to the functions above: a flag read in optionsOf, checkStart or `start` must be
// declared here under the same name and type.
CommandPtr newStartCommand() {
  auto cmd = std::make_unique<cli::Command>("start [flags] NAME IMAGE_REF[:TAG] [NAME IMAGE_REF[:TAG] ...]",
                                            "Deploys a container set to a fleet of devices, in waves");
  cmd->longHelp = kStartLongHelp;
  cmd->disableFlagsInUseLine = true;
  cmd->flags.Text("group", 'g', "", "deploy to the devices of this group").Completes(shared::GroupIds());
  cmd->flags.Bool("all", 0, false, "deploy to every device of the tenant");
  // The list may be any file: completion leaves the names to the shell.
  cmd->flags.Text("devices", 0, "", "deploy to the device identifiers in this file, one a line (- for standard input)")
      .Completes([](const std::string&) { return cli::Completion{}; });
  cmd->flags.Text("filter", 0, "", "only devices whose names contain this text (with --group or --all)");
  // These defaults repeat those of rollout::Options. The command takes the flag's value, so
  // changing only the struct would not change what `start` does.
  cmd->flags.Int("canary", 0, 1, "devices of the first wave; any failure in it stops the rollout");
  cmd->flags.Text("waves", 0, "100%", "cumulative shares of the devices after the canary, ending at 100%");
  cmd->flags.Text("max-failures", 0, "0", "failures allowed before the rollout stops: a count or a share (5%)");
  cmd->flags.Text("pause", 0, "0", "pause between waves (30s, 5m)");
  cmd->flags.Int("parallel", 0, 8, "devices deployed to at once (1 to 64)");
  cmd->flags.Int("retries", 0, 2, "retries of a device whose request got no answer or a passing failure");
  cmd->flags.Bool("yes", 'y', false, "do not ask before deploying");
  cmd->flags.Bool("json", 0, false, "JSON lines on standard output, other lines on standard error");
  cmd->flags.Bool("dry-run", 0, false, "show the devices and their waves; send nothing");
  // Declares the flags that optionsOf reads through ReadSafetyOptions.
  rollout::AddSafetyFlags(*cmd);
  cmd->argCheck = shared::CheckContainerPairs;
  cmd->completeArgs = shared::CompleteContainerPairs;
  cmd->needsLogin = true;
  // `start` depends on this step: it takes the options without looking for an error.
  cmd->preRun = checkStart;
  cmd->run = start;
  return cmd;
}

CommandPtr newResumeCommand() {
  auto cmd = std::make_unique<cli::Command>(
      "resume [ID]", "Continues a rollout: every device that did not end ok is sent the container set again");
  cmd->longHelp =
      "\n\tContinues rollout ID, by default the newest one of the current environment and tenant that did\n"
      "\tnot complete. Devices that ended ok are not sent again; all others are, in the plan's order and\n"
      "\twaves, with the plan's options. The failure count starts again at 0. Exit statuses as for\n"
      "\t`kesu rollout start`.";
  // 0 is outside the range parallelOf accepts and only marks the flag as not given.
  cmd->flags.Int("parallel", 0, 0, "devices deployed to at once (1 to 64; default: the plan's)");
  cmd->flags.Bool("json", 0, false, "JSON lines on standard output, other lines on standard error");
  // At most one argument; `resume` looks at args[0] only after testing that there is one.
  cmd->argCheck = cli::MaximumNArgs(1);
  cmd->needsLogin = true;
  cmd->run = resume;
  return cmd;
}

CommandPtr newUndoCommand() {
  auto cmd = std::make_unique<cli::Command>(
      "undo ID", "Sends every device whose container set rollout ID replaced the set it ran before");
  cmd->longHelp =
      "\n\tA new rollout, with its own journal, that sends back to every device that ended ok in rollout ID\n"
      "\t(or failed its health gate after the hub accepted the set) the container set read from it before.\n"
      "\tDevices whose set could not be read then are listed and not sent; devices that were left unchanged\n"
      "\tor failed otherwise are left alone. One wave, no canary.";
  // An undo takes its own default of 8, not the number the undone rollout ran with; the retries do
  // come from that rollout.
  cmd->flags.Int("parallel", 0, 8, "devices deployed to at once (1 to 64)");
  cmd->flags.Bool("yes", 'y', false, "do not ask before deploying");
  cmd->flags.Bool("json", 0, false, "JSON lines on standard output, other lines on standard error");
  // Exactly one argument, which is why `undo` reads args[0] without a test.
  cmd->argCheck = cli::ExactArgs(1);
  cmd->needsLogin = true;
  cmd->run = undo;
  return cmd;
}

}  // namespace

CommandPtr newRolloutCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(newStartCommand());
  subs.push_back(newResumeCommand());
  subs.push_back(newUndoCommand());
  subs.push_back(rollout::newListCommand());
  subs.push_back(rollout::newShowCommand());
  return cli::GroupCommand("rollout", "Deploys a container set to a fleet of devices, in waves", std::move(subs));
}

}  // namespace kesu::cmd
