// `kesu push` of a large image beside what a user would do by hand: `zip -0 -r`
// of the same image folder, then `curl -F file=@...` of the archive to the
// same local hub. The two run alternately, several rounds; the medians, their
// ratio and the program's peak resident memory are what to read.
//
//   make bench && ./build/bench/push_bench [megabytes] [rounds] [path to kesu]
//
// The hub is a plain-HTTP server on 127.0.0.1 in a thread of this process
// that reads each request body and throws it away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"

#ifdef KESU_BENCH_HUB
#include "support/temp_home.hpp"
#endif

namespace {

namespace fs = std::filesystem;

// Reads one request (answering "Expect: 100-continue"), throws its body away
// and answers 201. Returns false when the connection ended early.
bool serveOne(int client, std::atomic<uint64_t>& received) {
  std::string head;
  static thread_local char buffer[1 << 16];
  // A read may end anywhere, even inside the blank line that closes the headers, so the search
  // covers all that has arrived. The last read may also bring the start of the body along.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t bodyStart = head.find("\r\n\r\n") + 4;
  // Only the headers are lowercased and searched, so bytes of the body cannot pass for a header.
  std::string lower = head.substr(0, bodyStart);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The length is required: a request without it, such as a chunked one, is refused, as the loop
  // below would not know where the body ends. The 16 skips the header's name, colon and space.
  const size_t at = lower.find("content-length: ");
  if (at == std::string::npos) return false;
  const uint64_t length = std::strtoull(lower.c_str() + at + 16, nullptr, 10);
  // Must be answered before the body is read: a client that sent this header holds its body back
  // for a while, and that wait would count in its time.
  if (lower.find("expect: 100-continue") != std::string::npos) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)!::write(client, kContinue.data(), kContinue.size());
  }
  // Counts the body bytes that came with the headers. If 300 bytes were read and the body starts
  // at 200, then 100 are already here and only the rest is awaited.
  uint64_t body = head.size() - bodyStart;
  while (body < length) {
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return false;
    body += static_cast<uint64_t>(n);
  }
  // Reached only for a complete body, so an upload cut short adds nothing to the total.
  received += body;
  constexpr std::string_view kReply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::write(client, kReply.data(), kReply.size());
  return true;
}

// Runs a program to its end in `dir`, output thrown away.
kesu::bench::ChildRun runChild(const std::vector<std::string>& argv, const fs::path& dir,
                               const std::vector<std::string>& env) {
  return kesu::bench::RunChild(argv, dir, {}, {.environment = env, .quiet = true});
}

double peakMb(const kesu::bench::ChildRun& run) { return static_cast<double>(run.peakKiB) / 1024.0; }

// Looks in fixed folders, not in PATH, and the first match wins. An empty path means not found,
// which main tests for.
fs::path findProgram(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The image folder as a build leaves it: eight blobs of random bytes
// (incompressible, as modules and assets often are) and the layout files.
void writeImage(const fs::path& imageDir, uint64_t megabytes) {
  fs::create_directories(imageDir / "blobs" / "sha256");
  // The fixed seed gives the same image for the same size, so separate runs of the bench push
  // equal bytes.
  std::mt19937_64 random(42);
  std::string chunk(1 << 20, '\0');
  for (int blob = 0; blob < 8; ++blob) {
    std::ofstream out(imageDir / "blobs" / "sha256" / std::to_string(blob), std::ios::binary);
    // Whole division: 512 gives eight blobs of 64 MiB, while 100 gives eight of 12, or 96 in all.
    // Below 8 the blobs are empty.
    for (uint64_t mb = 0; mb < megabytes / 8; ++mb) {
      for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const uint64_t value = random();
        std::memcpy(&chunk[i], &value, sizeof value);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::ofstream(imageDir / "index.json") << "{}";
  std::ofstream(imageDir / "oci-layout") << R"({"imageLayoutVersion":"1.0.0"})";
}

}  // namespace

int main(int argc, char** argv) {
#ifndef KESU_BENCH_HUB
  (void)argc;
  (void)argv;
  std::printf("built without the test support library: no side-by-side run\n");
  return 0;
#else
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path kesu = argc > 3 ? fs::absolute(argv[3]) : kesu::bench::DefaultKesu();
  const fs::path zip = findProgram("zip"), curl = findProgram("curl");
  // Without the tools there is nothing to compare, which counts as a skipped bench and not as a
  // failure.
  if (zip.empty() || curl.empty() || !fs::exists(kesu)) {
    std::printf("zip, curl or kesu (%s) not found: no side-by-side run\n", kesu.c_str());
    return 0;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at zero, so bind lets the system choose a free one. getsockname then writes
  // it back into address, from which the URL below is built. Once listen succeeds, connections can
  // queue before the server thread first calls accept.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  // Declared before the thread that adds to it by reference, and the thread is joined on each way
  // out, so it outlives its user.
  std::atomic<uint64_t> received{0};
  std::thread server([&] {
    for (;;) {
      const int client = ::accept(listener, nullptr, nullptr);
      // Shutting the listener down makes accept fail, which is how main ends this loop.
      // Connections are served one at a time, enough as the programs run in turn.
      if (client < 0) return;
      serveOne(client, received);
      ::close(client);
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  kesu::test::TempHome home;
  kesu::test::LoggedInProfile profile;
  profile.serverUrl = url;
  profile.authDomain = "127.0.0.1";
  home.WriteLoggedIn(profile);
  const fs::path imageDir = home.Path() / ".kesu" / "bench";
  // The archive lies beside the image folder, not in it, so `zip -r` of the folder does not pack
  // its own output.
  const fs::path archive = imageDir.string() + ".zip";
  writeImage(imageDir, megabytes);
  const std::vector<std::string> env = {"HOME=" + home.Path().string(), "PATH=/usr/bin:/bin"};
  const std::string upload = url + "/api/registries/repositories/images?image_name=bench&tag=v1";

  // writeImage counts in units of 2^20 bytes and this line prints millions of bytes, so 512 shows
  // as 537 MB.
  std::printf("`kesu push` of a %.0f MB image beside `zip -0 -r` and `curl -F`, %d rounds:\n",
              static_cast<double>(megabytes) * 1.048576, rounds);
  std::printf("%-22s %10s %10s %16s\n", "round", "zip (s)", "curl (s)", "peak RSS (MB)");
  std::vector<double> byHand, pushed, peaks;
  for (int round = 1; round <= rounds; ++round) {
    // zip updates an archive it finds instead of starting anew, so a leftover would change the
    // work measured. Removing a file that is not there is no error.
    fs::remove(archive);
    const kesu::bench::ChildRun zipped =
        runChild({zip.string(), "-0", "-r", "-q", archive.string(), "."}, imageDir, env);
    // With -f curl exits nonzero on an HTTP error status, so a refused upload is caught by the
    // check below instead of being timed as a success.
    const kesu::bench::ChildRun sent = runChild(
        {curl.string(), "-s", "-S", "-f", "-o", "/dev/null", "-F", "file=@" + archive.string(), upload}, imageDir, env);
    fs::remove(archive);
    const kesu::bench::ChildRun push = runChild({kesu.string(), "push", "bench:v1"}, home.Path(), env);
    if (zipped.status != 0 || sent.status != 0 || push.status != 0) {
      std::printf("zip status %d, curl status %d, kesu push status %d\n", zipped.status, sent.status, push.status);
      ::shutdown(listener, SHUT_RDWR);
      ::close(listener);
      // The thread must be joined before returning, as destroying a joinable std::thread
      // terminates the program. Closing the listener first is what lets the join finish.
      server.join();
      return 1;
    }
    byHand.push_back(zipped.seconds + sent.seconds);
    pushed.push_back(push.seconds);
    peaks.push_back(peakMb(push));
    // zip and curl run one after the other, so their memory never adds up; the larger peak stands
    // for the pair.
    std::printf("%-22s %10.3f %10.3f %16.1f\n", ("zip + curl #" + std::to_string(round)).c_str(), zipped.seconds,
                sent.seconds, std::max(peakMb(zipped), peakMb(sent)));
    // The single time is printed 21 wide to span both time columns above, 10 + 1 + 10, which keeps
    // the memory column aligned.
    std::printf("%-22s %21.3f %16.1f\n", ("kesu push #" + std::to_string(round)).c_str(), push.seconds, peakMb(push));
  }
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  // The sum covers the uploads of both curl and kesu push over all rounds. It is read after the
  // join, so no request is still adding to it.
  std::printf("bodies received: %.1f MB\n", static_cast<double>(received.load()) / 1e6);
  std::printf("median: zip + curl %.3f s (%.3f to %.3f), kesu push %.3f s (%.3f to %.3f)\n",
              kesu::bench::Median(byHand), *std::min_element(byHand.begin(), byHand.end()),
              *std::max_element(byHand.begin(), byHand.end()), kesu::bench::Median(pushed),
              *std::min_element(pushed.begin(), pushed.end()), *std::max_element(pushed.begin(), pushed.end()));
  kesu::bench::PrintMachine();
  // Below 1 means the push was faster: medians of 1.5 s against 2.0 s print 0.75.
  std::printf("push / (zip + curl): %.2f\n", kesu::bench::Median(pushed) / kesu::bench::Median(byHand));
  // The highest peak of any round, not a median, and of kesu push alone.
  std::printf("peak memory: %.0f MB\n", *std::max_element(peaks.begin(), peaks.end()));
  return 0;
#endif
}
