// How fast `kesu show logs` prints a burst of small log messages into a pipe,
// beside how fast the broker delivers the same burst to a bare subscriber
// that only counts them (the ceiling for any client); then the fleet view,
// `kesu show logs --all`, with the same burst spread over three devices.
//
// A nats-server with token authentication is started on a free port of
// 127.0.0.1 and stopped by its pid at the end. Each round publishes the burst
// from this process and times it from the first publish to the last message
// seen: counted by the subscriber's callback, or read as a line from the
// program's standard output. The two alternate, several rounds; the machine
// is shared, so the medians and their ratio are what to read.
//
//   make bench && ./build/bench/logs_bench [messages] [path to kesu] [rounds]
#include <fcntl.h>
#include <nats/nats.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One token serves three places that must agree: the server's --auth option, the options in
// connect, and the accesstoken that writeConfig stores for the program.
constexpr const char* kToken = "bench-token";
// Matches the tenantid and deviceid that writeConfig stores, joined by a dot; change one and the
// others must follow.
constexpr const char* kSubject = "bench-tenant.bench-device";
const std::vector<std::string> kOneDevice = {kSubject};
// The order counts: publishBurst deals messages out by index, and main works out the last line's
// device from the same order.
const std::vector<std::string> kThreeDevices = {"bench-tenant.device-0", "bench-tenant.device-1",
                                                "bench-tenant.device-2"};

// Turns a failed NATS call into an exception, which main reports before returning 1.
void check(natsStatus status, const char* what) {
  if (status != NATS_OK) throw std::runtime_error(std::string(what) + ": " + natsStatus_GetText(status));
}

// The child gets exactly `env`, nothing inherited, and execve does no PATH search, so args[0] must
// be a path. The parent keeps its own copies of both descriptors and closes them itself.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd, int errFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  dup2(outFd, STDOUT_FILENO);
  dup2(errFd, STDERR_FILENO);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails; _exit ends the child without running the bench's exit handlers
  // or flushing its copied stdio buffers.
  _exit(127);
}

// Blocks until the child is gone, which also reaps it, so the signal sent must be one that ends
// the program.
void stop(pid_t pid, int sig) {
  kill(pid, sig);
  waitpid(pid, nullptr, 0);
}

// A nats-server on a free port, stopped by its pid.
struct Broker {
  explicit Broker(const fs::path& dir) {
    int log = open((dir / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* program = fs::exists("/usr/sbin/nats-server") ? "/usr/sbin/nats-server" : "/usr/bin/nats-server";
    // Port -1 lets the server choose a free port, which it then writes to a ports file in `dir`.
    pid = spawn({program, "-a", "127.0.0.1", "-p", "-1", "--auth", kToken, "--ports_file_dir", dir.string()}, {}, log,
                log);
    close(log);
    // The server puts its own pid in the file name; execve keeps the pid that fork returned, so
    // the name is known here.
    fs::path ports = dir / ("nats-server_" + std::to_string(pid) + ".ports");
    // Up to 2000 tries 10 ms apart, about 20 seconds of waiting in all.
    for (int i = 0; i < 2000 && port == 0; ++i) {
      std::ifstream in(ports);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(']') != std::string::npos) {
        port = std::atoi(text.c_str() + colon + 1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (port == 0) throw std::runtime_error("nats-server did not start");
    url = "nats://127.0.0.1:" + std::to_string(port);
  }
  ~Broker() { stop(pid, SIGKILL); }
  pid_t pid;
  int port = 0;
  std::string url;
};

// The caller owns the connection and destroys it. The options can go as soon as the connection is
// made, since the library keeps its own copy.
natsConnection* connect(const std::string& url) {
  natsOptions* opts = nullptr;
  check(natsOptions_Create(&opts), "options");
  check(natsOptions_SetURL(opts, url.c_str()), "url");
  check(natsOptions_SetToken(opts, kToken), "token");
  natsConnection* nc = nullptr;
  check(natsConnection_Connect(&nc, opts), "connect");
  natsOptions_Destroy(opts);
  return nc;
}

std::string payloadOf(int i) {
  char payload[64];
  std::snprintf(payload, sizeof payload, "log line %07d of the burst", i);
  return payload;
}

// Message i goes to subjects[i % subjects.size()].
void publishBurst(natsConnection* nc, int count, const std::vector<std::string>& subjects) {
  for (int i = 0; i < count; ++i) {
    std::string payload = payloadOf(i);
    const std::string& subject = subjects[static_cast<size_t>(i) % subjects.size()];
    check(natsConnection_Publish(nc, subject.c_str(), payload.data(), static_cast<int>(payload.size())), "publish");
  }
  // Publishing only buffers; the flush waits up to 60 seconds for the server's answer, so on
  // return the server has taken in the whole burst.
  check(natsConnection_FlushTimeout(nc, 60000), "flush");
}

// Shared by the library's delivery thread, which counts, and the bench's thread, which waits;
// `seen` is touched only under the mutex.
struct Counter {
  std::mutex mutex;
  std::condition_variable done;
  int seen = 0;
  int expected = 0;
};

void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto& counter = *static_cast<Counter*>(closure);
  // The callback owns the message and must free it, or the whole burst would stay in memory.
  natsMsg_Destroy(msg);
  std::lock_guard lock(counter.mutex);
  if (++counter.seen == counter.expected) counter.done.notify_all();
}

double bareSubscriberSeconds(const std::string& url, int count) {
  Counter counter;
  counter.expected = count;
  natsConnection* sub = connect(url);
  natsSubscription* subscription = nullptr;
  check(natsConnection_Subscribe(&subscription, sub, kSubject, onMessage, &counter), "subscribe");
  // Room for 1048576 waiting messages and 256 MiB, since the library drops messages for a
  // subscriber whose backlog passes its limits, and a single loss would keep the count from being
  // reached.
  check(natsSubscription_SetPendingLimits(subscription, 1 << 20, 256 << 20), "limits");
  // Publishing uses a second connection, so the server must have registered the subscription
  // before the first message arrives there; the round trip ensures it.
  check(natsConnection_Flush(sub), "flush");
  natsConnection* pub = connect(url);
  auto start = Clock::now();
  publishBurst(pub, count, kOneDevice);
  std::unique_lock lock(counter.mutex);
  // The predicate is checked before sleeping, so a burst already counted in full while
  // publishBurst was flushing is not missed.
  if (!counter.done.wait_for(lock, std::chrono::seconds(120), [&] { return counter.seen == count; })) {
    throw std::runtime_error("the bare subscriber lost messages: " + std::to_string(counter.seen));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  lock.unlock();
  natsSubscription_Destroy(subscription);
  natsConnection_Destroy(pub);
  natsConnection_Destroy(sub);
  return seconds;
}

// `home` becomes the program's HOME. The expiry lies an hour ahead so that the token counts as
// current during a run.
void writeConfig(const fs::path& home, const std::string& url) {
  std::ofstream(home / ".kesu-cli.yaml") << "environment: production\n"
                                         << "production:\n"
                                         << "  accesstoken: " << kToken << "\n"
                                         << "  accesstokenexpiry: " << std::time(nullptr) + 3600 << "\n"
                                         << "  scope: tenant\n"
                                         << "  tenantid: bench-tenant\n"
                                         << "  tenantname: bench\n"
                                         << "  deviceid: bench-device\n"
                                         << "logbrokers:\n"
                                         << "  production: " << url << "\n";
}

// Reads lines from a pipe, one buffer at a time; gives up after ten silent
// seconds (the last message dropped, say).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Gives the line without its newline. False means ten seconds without data, end of output or a
  // read error; an unfinished last line is not handed out.
  bool Next(std::string& line) {
    for (;;) {
      if (auto end = buffer_.find('\n', start_); end != std::string::npos) {
        line.assign(buffer_, start_, end - start_);
        start_ = end + 1;
        return true;
      }
      // Taken lines are only skipped by moving start_; the erase happens once per chunk, leaving
      // just the partial line at the front. Erasing after each line would move the rest of the
      // buffer every time and slow the reader being timed.
      buffer_.erase(0, start_);
      start_ = 0;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) return false;
      char chunk[1 << 16];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
};

struct ProgramRun {
  double seconds;
  int printed;
  std::string errors;
};

// `kesu show logs` with `flags`, the burst spread over `subjects`; `last` is
// the line that the last message prints.
ProgramRun programSeconds(const fs::path& kesu, const std::vector<std::string>& flags, const fs::path& home,
                          const std::string& url, int count, const std::vector<std::string>& subjects,
                          const std::string& last) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  int err = open((home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {kesu.string(), "show", "logs"};
  args.insert(args.end(), flags.begin(), flags.end());
  pid_t pid = spawn(args, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"}, out[1], err);
  // With the parent's write end closed, the program's exit shows up as end of file on the pipe.
  close(out[1]);
  close(err);
  LineReader lines(out[0]);
  std::string line;
  // Messages published before the program subscribes would be lost, so the burst waits for this
  // announcement, which is not counted as printed.
  while (lines.Next(line) && !line.starts_with("Listening for logs")) {
  }
  natsConnection* pub = connect(url);
  auto start = Clock::now();
  // Publishing runs beside the reading: a pipe holds little, and a program blocked on a full one
  // could not keep up with the burst.
  std::thread publisher([&] { publishBurst(pub, count, subjects); });
  int printed = 0;
  while (lines.Next(line)) {
    ++printed;
    if (line == last) break;
  }
  // Taken before the join, so the publisher's remaining flush is not counted. The join must still
  // precede destroying the connection the thread uses.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  publisher.join();
  natsConnection_Destroy(pub);
  // Seeing the last line ends the reading, not the program. Once it is reaped, its standard error
  // file is complete and can be read below.
  stop(pid, SIGINT);
  close(out[0]);
  // The bench runs no hub: the fleet view says it shows identifiers for want of names.
  std::ifstream errors(home / "stderr.txt");
  std::string unexpected;
  for (std::string text; std::getline(errors, text);) {
    if (!text.starts_with("Device names are not available")) unexpected += text + "\n";
  }
  return {seconds, printed, unexpected};
}

// Needs at least one value; main ensures that by running at least one round.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Goes two folders up from the executable: build/bench/logs_bench leads to build/kesu.
fs::path defaultKesu(const char* self) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(self);
  return exe.parent_path().parent_path() / "kesu";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path kesu = argc > 2 ? fs::path(argv[2]) : defaultKesu(argv[0]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // atoi gives 0 for text that is no number, so that ends here too; the index of the last message,
  // count - 1, relies on a positive count.
  if (count <= 0 || !fs::exists(kesu)) {
    std::fprintf(stderr, "usage: logs_bench [messages] [path to kesu] [rounds]  (kesu not found at %s)\n",
                 kesu.c_str());
    return 2;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/kesu-logs-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path dir = pattern;
  int status = 0;
  try {
    Broker broker(dir);
    writeConfig(dir, broker.url);
    std::printf("%d messages of about 30 bytes per round, output to a pipe\n", count);
    std::printf("%-34s %10s %14s %10s\n", "round", "seconds", "messages/s", "vs bare");
    const char* lastDevice[] = {"device-0", "device-1", "device-2"};
    const std::string fleetLast = std::string(lastDevice[(count - 1) % 3]) + " | " + payloadOf(count - 1);
    std::vector<double> bareRates, oneRates, fleetRates;
    auto show = [](const std::string& name, const ProgramRun& run, int expected, double bareRate) {
      // The rate counts lines really printed, not those sent, so a run that stops short is not
      // credited with the missing ones.
      const double rate = run.printed / run.seconds;
      std::printf("%-34s %10.3f %14.0f %9.2fx\n", name.c_str(), run.seconds, rate, rate / bareRate);
      if (run.printed != expected) std::printf("  printed %d of %d\n", run.printed, expected);
      if (!run.errors.empty()) std::printf("  standard error: %s", run.errors.c_str());
      return rate;
    };
    for (int round = 1; round <= rounds; ++round) {
      const std::string n = " #" + std::to_string(round);
      // Measured anew in each round, so the "vs bare" column compares runs made close together
      // under similar load.
      double bare = bareSubscriberSeconds(broker.url, count);
      bareRates.push_back(count / bare);
      std::printf("%-34s %10.3f %14.0f %9.2fx\n", ("bare subscriber" + n).c_str(), bare, count / bare, 1.0);
      oneRates.push_back(
          show("kesu show logs | reader" + n,
               programSeconds(kesu, {}, dir, broker.url, count, kOneDevice, "Log Received: " + payloadOf(count - 1)),
               count, count / bare));
      fleetRates.push_back(show("kesu show logs --all, 3 devices" + n,
                                programSeconds(kesu, {"--all"}, dir, broker.url, count, kThreeDevices, fleetLast),
                                count, count / bare));
    }
    // Each median is taken on its own, so the ratios below compare medians and may differ from
    // every round's own figure.
    const double bare = median(bareRates), one = median(oneRates), fleet = median(fleetRates);
    std::printf("median: bare subscriber %.0f messages/s, kesu show logs %.0f messages/s\n", bare, one);
    std::printf("ratio kesu show logs / bare subscriber: %.2f (target at least 0.8)\n", one / bare);
    std::printf("median: one device %.0f messages/s, --all with three devices %.0f messages/s: %.2fx\n", one, fleet,
                fleet / one);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "logs_bench: %s\n", e.what());
    status = 1;
  }
  // The Broker's scope has ended by now, on success or by exception, so the server is stopped
  // before its folder is deleted.
  fs::remove_all(dir);
  return status;
}
