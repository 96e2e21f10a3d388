// Zip and upload of a large image, as `kesu push` does them: the time of each
// step and the peak memory of the process, which should stay far below the
// image's size because the archive is streamed from disk.
//
//   make bench && ./build/bench/push_bench [megabytes]
//
// The hub is a plain-HTTP server on 127.0.0.1 in a thread of this process that
// reads the request body and throws it away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "cmd/push/upload.hpp"
#include "config/config.hpp"
#include "net/archive.hpp"
#include "net/loader.hpp"

namespace {

namespace fs = std::filesystem;

double peakMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Answers one request with 201 after reading its whole body; returns the body's length.
uint64_t serveOnce(int listener) {
  const int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) return 0;
  std::string head;
  char buffer[1 << 16];
  uint64_t received = 0;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t bodyStart = head.find("\r\n\r\n") + 4;
  const size_t at = head.find("Content-Length: ");
  const uint64_t length = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 16, nullptr, 10);
  received = head.size() - bodyStart;
  while (received < length) {
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    received += static_cast<uint64_t>(n);
  }
  const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::write(client, reply.data(), reply.size());
  ::close(client);
  return received;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  kesu::net::UseModuleFile(KESU_NET_MODULE_FILE);
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const fs::path home = fs::temp_directory_path() / ("kesu-push-bench-" + std::to_string(::getpid()));
  const fs::path imageDir = home / ".kesu" / "bench";
  fs::create_directories(imageDir / "blobs" / "sha256");

  // Eight blobs of random bytes (incompressible, as modules and assets often are).
  std::mt19937_64 random(42);
  std::string chunk(1 << 20, '\0');
  for (int blob = 0; blob < 8; ++blob) {
    std::ofstream out(imageDir / "blobs" / "sha256" / std::to_string(blob), std::ios::binary);
    for (uint64_t mb = 0; mb < megabytes / 8; ++mb) {
      for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = random();
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::ofstream(imageDir / "index.json") << "{}";
  std::ofstream(imageDir / "oci-layout") << R"({"imageLayoutVersion":"1.0.0"})";

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  uint64_t received = 0;
  std::thread server([&] { received = serveOnce(listener); });

  ::setenv("HOME", home.c_str(), 1);
  std::ofstream(home / ".kesu-cli.yaml") << "environment: production\nproduction:\n  serverurl: http://127.0.0.1:"
                                         << ntohs(address.sin_port) << "\n  accesstoken: bench\n";
  (void)kesu::config::InitConfig();
  const double before = peakMegabytes();

  const std::string archive = imageDir.string() + ".zip";
  auto start = std::chrono::steady_clock::now();
  auto zipped = kesu::net::zipDirectory(imageDir.string(), archive);
  const double zipSeconds = seconds(std::chrono::steady_clock::now() - start);
  if (!zipped) {
    std::fprintf(stderr, "zip failed: %s\n", zipped.error().c_str());
    return 1;
  }
  const double archiveMb = static_cast<double>(fs::file_size(archive)) / 1e6;

  start = std::chrono::steady_clock::now();
  auto uploaded = kesu::cmd::push::uploadFile(archive, "bench", "v1");
  const double uploadSeconds = seconds(std::chrono::steady_clock::now() - start);
  server.join();
  ::close(listener);
  fs::remove_all(home);
  if (!uploaded) {
    std::fprintf(stderr, "upload failed: %s\n", uploaded.error().c_str());
    return 1;
  }

  std::printf("image %.0f MB, archive %.1f MB, body received %.1f MB\n", static_cast<double>(megabytes) * 1.048576,
              archiveMb, static_cast<double>(received) / 1e6);
  std::printf("zip:    %.2f s, %.0f MB/s\n", zipSeconds, archiveMb / zipSeconds);
  std::printf("upload: %.2f s, %.0f MB/s\n", uploadSeconds, archiveMb / uploadSeconds);
  std::printf("peak memory: %.1f MB before, %.1f MB after zip and upload\n", before, peakMegabytes());
  return 0;
}
