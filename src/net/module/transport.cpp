// HTTP over libcurl. The request goes out as the caller wrote it: the method
// text letter for letter, only the caller's headers (libcurl's own defaults
// that would change the meaning, such as "Accept: */*", a form content type or
// "Expect: 100-continue", are switched off), and the body either from memory or
// pulled from a BodySource. Certificates are always checked; SSL_CERT_FILE, when
// set, names the trust store. Redirects are not followed, so a token never
// travels to a host the caller did not name. The status line is taken from the
// response head as the server wrote it ("404 Not Found"); HTTP/2 has no reason
// phrase, so the standard one is supplied. When the caller announced
// Accept-Encoding, a compressed answer is decoded.
//
// A request that moves no byte in either direction for KESU_STALL_SECONDS
// (60 by default, 0 for never) once connected is given up, and so is one whose
// answer brings fewer than kMinAnswerBytesPerWindow bytes in a whole such
// window once the request is sent (a hub trickling bytes); connecting has its
// own limit. Bytes are counted on the connection itself, so the part of a
// header line that has arrived counts before its line end does. An answer
// whose Content-Length is over the answer bound is refused from its head. Failures are described in plain words after
// the method and the address, as in `Get "https://hub.example.com/api/devices": connection refused`. KESU_DEBUG traces
// each request on standard error (see trace.hpp).
#include "net/module/transport.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>         // struct tcp_info with its byte counters
#include <netinet/in.h>        // IPPROTO_TCP
#include <openssl/x509_vfy.h>  // the certificate verification result codes only
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "net/exchange.hpp"
#include "net/module/status_line.hpp"
#include "net/module/trace.hpp"
#include "util/ascii.hpp"

namespace kesu::net::module {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kDefaultStallSeconds = 60;
// Fewer answer bytes than this in a whole stall window is a stalled answer.
constexpr uint64_t kMinAnswerBytesPerWindow = 1024;
constexpr long kStreamedBodyBuffer = 256 * 1024;

using Clock = std::chrono::steady_clock;

// KESU_STALL_SECONDS as whole seconds; a value that is not one keeps the default.
long stallSeconds() {
  const char* value = std::getenv("KESU_STALL_SECONDS");
  if (value == nullptr || *value == '\0') return kDefaultStallSeconds;
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || seconds < 0) return kDefaultStallSeconds;
  return seconds;
}

bool hasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (util::EqualsIgnoringAsciiCase(key, name)) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks share during one transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  uint64_t uploadTotal = 0;
  uint64_t uploadRead = 0;  // bytes taken from the BodySource so far
  HttpResponse response;
  bool finalStatusSeen = false;  // a status line other than 1xx arrived
  uint64_t maxBodyBytes = kDefaultMaxAnswerBytes;
  uint64_t bodyBytes = 0;  // received so far, kept or handed to the body sink
  bool bodyTooLarge = false;

  CURL* handle = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;  // the connection's, once made
  long stallSeconds = 0;                   // 0: never stalled
  Clock::time_point lastByte = Clock::now();
  uint64_t seenMoved = 0;  // bytes either way, as last seen
  // The low-speed window: when it began and the answer bytes by then.
  Clock::time_point windowStart = Clock::now();
  uint64_t windowReceived = 0;
  bool answerStarted = false;  // a byte has come since the request went out
  bool stalled = false;
  bool tooSlow = false;
};

// Bytes received and sent on the transfer's connection, from the kernel's
// count (which sees a header line before its end); libcurl's counters of
// body bytes where the connection has none to give.
struct Moved {
  uint64_t received = 0;
  uint64_t sent = 0;
};

Moved movedBytes(const Transfer& transfer, curl_off_t downloaded, curl_off_t uploaded) {
  Moved moved{static_cast<uint64_t>(downloaded), static_cast<uint64_t>(uploaded)};
  if (transfer.socket == CURL_SOCKET_BAD) return moved;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(transfer.socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return moved;
  }
  return {info.tcpi_bytes_received, info.tcpi_bytes_acked};
}

// Remembers the connection's socket as libcurl makes it.
int onSocket(void* user, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

// True once the connection is ready and either no byte has moved either way
// for the bound, or, once the request has gone out, the answer brought fewer
// than kMinAnswerBytesPerWindow bytes in a whole window of the bound.
bool isStalled(Transfer& transfer, curl_off_t downloaded, curl_off_t uploaded) {
  if (transfer.stallSeconds == 0) return false;
  const auto now = Clock::now();
  const auto window = std::chrono::seconds(transfer.stallSeconds);
  curl_off_t ready = 0;
  const bool connecting =
      curl_easy_getinfo(transfer.handle, CURLINFO_PRETRANSFER_TIME_T, &ready) != CURLE_OK || ready == 0;
  const Moved moved = movedBytes(transfer, downloaded, uploaded);
  const bool sending = static_cast<uint64_t>(uploaded) < transfer.uploadTotal;
  if (connecting || moved.received + moved.sent != transfer.seenMoved) {
    transfer.seenMoved = moved.received + moved.sent;
    transfer.lastByte = now;
  }
  // The window runs only while the answer is what is awaited, from its first
  // byte on: until then the silence rule alone applies, so that what the
  // connection brings unasked (a TLS session ticket) is not taken for a slow
  // answer.
  if (connecting || sending) {
    transfer.windowStart = now;
    transfer.windowReceived = moved.received;
    transfer.answerStarted = false;
    return false;
  }
  if (!transfer.answerStarted) {
    transfer.windowStart = now;
    transfer.answerStarted = moved.received != transfer.windowReceived;
  }
  if (now - transfer.lastByte >= window) {
    transfer.stalled = true;
    return true;
  }
  if (now - transfer.windowStart >= window) {
    const uint64_t received = moved.received - transfer.windowReceived;
    if (received < kMinAnswerBytesPerWindow) {
      // Nothing at all in the window is silence, whatever our own bytes did.
      transfer.stalled = true;
      transfer.tooSlow = received > 0;
      return true;
    }
    transfer.windowStart = now;
    transfer.windowReceived = moved.received;
  }
  return false;
}

void takeStatusLine(Transfer& transfer, std::string_view line) {
  const StatusLine status = ParseStatusLine(line);
  transfer.response.status = status.code;
  transfer.response.statusLine = status.text;
  transfer.response.headers.clear();
  transfer.finalStatusSeen = status.code >= 200;
}

// An answer whose head announces a body larger than the bound. A compressed
// body's length says nothing of its decoded size, so only a plain one counts.
bool announcedTooLarge(const Transfer& transfer) {
  std::optional<uint64_t> announced;
  for (const auto& [name, value] : transfer.response.headers) {
    if (util::EqualsIgnoringAsciiCase(name, "Content-Encoding") && !util::EqualsIgnoringAsciiCase(value, "identity")) {
      return false;
    }
    uint64_t length = 0;
    if (util::EqualsIgnoringAsciiCase(name, "Content-Length") &&
        std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
      announced = length;
    }
  }
  return announced && *announced > transfer.maxBodyBytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.lastByte = Clock::now();
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    takeStatusLine(transfer, line);
    return length;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
  } else if (transfer.finalStatusSeen && trim(line).empty() && announcedTooLarge(transfer)) {
    // The end of the head: returning short stops the transfer before the body.
    transfer.bodyTooLarge = true;
    return 0;
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Returning less than was handed over makes libcurl stop the transfer.
  if (length > transfer.maxBodyBytes - transfer.bodyBytes) {
    transfer.bodyTooLarge = true;
    return 0;
  }
  transfer.bodyBytes += length;
  if (transfer.request->bodySink) {
    transfer.request->bodySink(std::string_view(data, length));
  } else {
    transfer.response.body.append(data, length);
  }
  return length;
}

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t n = transfer.request->source->read(buffer, size * count);
  // A source that ends before its announced length would leave the server
  // waiting for the rest, and us for its answer: abort the transfer instead.
  if (n == 0 && size * count > 0 && transfer.uploadRead < transfer.uploadTotal) return CURL_READFUNC_ABORT;
  transfer.uploadRead += n;
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request->progress) transfer.request->progress(static_cast<uint64_t>(uploaded), transfer.uploadTotal);
  return isStalled(transfer, downloaded, uploaded) ? 1 : 0;
}

// The request and answer heads as they went over the wire, for KESU_DEBUG=2.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  const std::string_view marker = type == CURLINFO_HEADER_OUT ? "> " : "< ";
  std::string_view block(data, size);
  while (!block.empty()) {
    size_t end = block.find('\n');
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) trace::Line(std::string(marker) + trace::RedactHeaderLine(line));
    block.remove_prefix(std::min(end + 1, block.size()));
  }
  return 0;
}

std::string errorText(CURLcode code, const char* detail) {
  const std::string summary = curl_easy_strerror(code);
  const std::string_view extra(detail);
  if (extra.empty()) return summary;
  if (extra.find(summary) != std::string_view::npos) return std::string(extra);
  return summary + ": " + std::string(extra);
}

// "Connection refused" -> "connection refused".
std::string systemErrorText(long number, std::string_view fallback) {
  if (number == 0) return std::string(fallback);
  std::string text = std::strerror(static_cast<int>(number));
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string certificateProblem(long verifyResult, const char* detail) {
  // libcurl checks the name itself once the chain is trusted, and says so
  // in its text whatever verification result it leaves behind.
  if (std::string_view(detail).find("target host name") != std::string_view::npos) {
    return "host name does not match the certificate";
  }
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "host name does not match the certificate";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "certificate not trusted (set SSL_CERT_FILE to a PEM bundle to trust a private certificate authority)";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not valid yet";
    case X509_V_ERR_CERT_REVOKED:
      return "certificate has been revoked";
    default:
      return "certificate not accepted: " + errorText(CURLE_PEER_FAILED_VERIFICATION, detail);
  }
}

// The host of an address ("https://user@[::1]:8443/p" -> "::1"), lower case.
std::string hostOf(std::string_view address) {
  if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, std::min(address.find_first_of("/?#"), address.size()));
  if (const size_t at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  if (address.starts_with('[')) return util::AsciiLower(address.substr(1, address.find(']') - 1));
  return util::AsciiLower(address.substr(0, address.find(':')));
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The proxy libcurl takes from the environment for `url`, as it chooses one
// (no_proxy first, then <scheme>_proxy, then all_proxy; http_proxy in lower
// case only), or "" for none. Only to name it when it cannot be reached.
std::string proxyFor(std::string_view url) {
  const std::string host = hostOf(url);
  const char* noProxy = nonEmptyEnv("no_proxy");
  if (noProxy == nullptr) noProxy = nonEmptyEnv("NO_PROXY");
  for (std::string_view list = noProxy != nullptr ? noProxy : ""; !list.empty();) {
    const size_t comma = std::min(list.find(','), list.size());
    std::string entry = util::AsciiLower(trim(list.substr(0, comma)));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (entry == "*") return "";
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (!entry.empty() && (host == entry || host.ends_with("." + entry))) return "";
  }
  const std::string scheme = util::AsciiLower(url.substr(0, url.find("://")));
  const char* proxy = nonEmptyEnv((scheme + "_proxy").c_str());
  if (proxy == nullptr && scheme != "http") {
    std::string upper = scheme;
    for (char& c : upper) c = util::AsciiUpper(c);
    proxy = nonEmptyEnv((upper + "_PROXY").c_str());
  }
  if (proxy == nullptr) proxy = nonEmptyEnv("all_proxy");
  if (proxy == nullptr) proxy = nonEmptyEnv("ALL_PROXY");
  return proxy != nullptr ? proxy : "";
}

// Why no answer arrived, in words a user can act on; libcurl's text where
// there is nothing plainer to say.
std::string failureCause(CURLcode code, const char* detail, const Transfer& transfer) {
  if (transfer.tooSlow) {
    return "answer too slow (fewer than " + std::to_string(kMinAnswerBytesPerWindow) + " bytes in " +
           std::to_string(transfer.stallSeconds) + " s)";
  }
  if (transfer.stalled) return "no answer for " + std::to_string(transfer.stallSeconds) + " s";
  long osError = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_OS_ERRNO, &osError);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "no such host";
    case CURLE_COULDNT_CONNECT: {
      // Through a proxy, the connection that failed is the proxy's.
      const std::string proxy = proxyFor(transfer.request->url);
      const std::string cause = systemErrorText(osError, "cannot connect");
      return proxy.empty() ? cause : "proxy " + trace::RedactAddress(proxy) + ": " + cause;
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy " + trace::RedactAddress(proxyFor(transfer.request->url)) + ": no such host";
    case CURLE_OPERATION_TIMEDOUT:  // only connecting has a time limit
      return "no connection within " + std::to_string(kConnectTimeoutSeconds) + " s";
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verifyResult = X509_V_OK;
      curl_easy_getinfo(transfer.handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
      return certificateProblem(verifyResult, detail);
    }
    case CURLE_SSL_CACERT_BADFILE: {
      const char* bundle = std::getenv("SSL_CERT_FILE");
      return std::string("cannot read the trusted certificates") +
             (bundle != nullptr && *bundle != '\0' ? " in " + std::string(bundle) : std::string());
    }
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed: " + errorText(code, detail);
    case CURLE_GOT_NOTHING:
      return "the connection was closed without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return systemErrorText(osError, "the connection was lost");
    default:
      return errorText(code, detail);
  }
}

// The operation as it leads a failure: "Get", "Post", "Delete".
std::string operationName(std::string_view method) {
  std::string name(method);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    name[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return name;
}

std::string failureText(const HttpRequest& request, const std::string& cause) {
  return operationName(request.method) + " \"" + trace::RedactAddress(request.url) + "\": " + cause;
}

// Bytes on the wire, heads included.
struct Traffic {
  curl_off_t sent = 0;
  curl_off_t received = 0;
};

Traffic trafficOf(CURL* h) {
  long requestHead = 0, answerHead = 0;
  curl_off_t uploaded = 0, downloaded = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestHead);
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &answerHead);
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
  return {requestHead + uploaded, answerHead + downloaded};
}

// libcurl adds some headers by itself; a header named with an empty value
// ("Accept:") removes one, and "Name;" sends a header whose value is empty.
std::unique_ptr<curl_slist, ListDeleter> buildHeaderList(const Headers& headers) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : headers) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* unwanted : {"Accept", "Content-Type", "Expect", "Transfer-Encoding"}) {
    if (!hasHeader(headers, unwanted)) add(std::string(unwanted) + ":");
  }
  return std::unique_ptr<curl_slist, ListDeleter>(list);
}

// POST, PUT and PATCH always carry a body (perhaps
// "Content-Length: 0"); other methods only when there is something to send.
bool sendsBody(const HttpRequest& request) {
  if (request.source || !request.body.empty()) return true;
  return request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

// Why a request got no answer: a request that could not be made (its own
// text, as is), or a transport failure (described after the method and address).
struct Failure {
  std::string text;
  bool transport = false;
};

// One transfer set up on its own easy handle, ready to be performed (alone
// or among others); it stays where it was made, the callbacks point into it.
struct Prepared {
  const HttpRequest* request = nullptr;
  std::unique_ptr<CURLU, UrlDeleter> url;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headerList;
  Transfer transfer;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::expected<void, Failure> prepare(Prepared& prepared) {
  const HttpRequest& request = *prepared.request;
  // A line break inside a header would start a header of its own.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of("\r\n: ") != std::string::npos) {
      return std::unexpected(Failure{"invalid header field name \"" + name + "\""});
    }
    if (value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(Failure{"invalid header field value for \"" + name + "\""});
    }
  }
  initialiseCurlOnce();

  prepared.url.reset(curl_url());
  if (!prepared.url) return std::unexpected(Failure{"out of memory"});
  if (CURLUcode rc = curl_url_set(prepared.url.get(), CURLUPART_URL, request.url.c_str(), CURLU_PATH_AS_IS);
      rc != CURLUE_OK) {
    return std::unexpected(Failure{std::string(kInvalidUrlPrefix) + curl_url_strerror(rc)});
  }

  prepared.easy.reset(curl_easy_init());
  if (!prepared.easy) return std::unexpected(Failure{"could not start an HTTP transfer"});
  CURL* h = prepared.easy.get();

  Transfer& transfer = prepared.transfer;
  transfer.request = &request;
  transfer.handle = h;
  transfer.stallSeconds = stallSeconds();
  transfer.maxBodyBytes = MaxAnswerBytes();

  curl_easy_setopt(h, CURLOPT_CURLU, prepared.url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path goes out as built: dot segments are never resolved away.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, prepared.errorBuffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  // Our own Accept-Encoding header stays on the wire (a custom header replaces
  // libcurl's); setting the option only turns decoding on.
  if (hasHeader(request.headers, "Accept-Encoding")) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  prepared.headerList = buildHeaderList(request.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, prepared.headerList.get());

  if (!sendsBody(request)) {
    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (request.source) {
      transfer.uploadTotal = request.source->length;
      curl_easy_setopt(h, CURLOPT_READFUNCTION, onUpload);
      curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    } else {
      transfer.uploadTotal = request.body.size();
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.uploadTotal));
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.progress || transfer.stallSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  if (trace::Level() >= 2) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  // "CONNECT" only opens the connection, TLS handshake included, and closes it.
  if (request.method == kConnectOnly) curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);

  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // A body handed over while it arrives may be large: fewer, larger pieces
  // cost the receiver less per byte than libcurl's 16 KiB default.
  if (request.bodySink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamedBodyBuffer);

  return {};
}

// The answer of a performed transfer, or why none came.
std::expected<HttpResponse, Failure> conclude(Prepared& prepared, CURLcode rc) {
  Transfer& transfer = prepared.transfer;
  CURL* h = prepared.easy.get();
  if (rc != CURLE_OK) {
    // Once the answer's head has arrived the answer exists; only its body is short.
    if (!transfer.finalStatusSeen) {
      return std::unexpected(Failure{failureCause(rc, prepared.errorBuffer, transfer), true});
    }
    transfer.response.bodyError =
        transfer.bodyTooLarge ? std::string(kAnswerTooLargeError) : failureCause(rc, prepared.errorBuffer, transfer);
  }
  long code = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) transfer.response.status = code;
  return std::move(transfer.response);
}

std::expected<HttpResponse, Failure> perform(const HttpRequest& request, Traffic& traffic) {
  Prepared prepared;
  prepared.request = &request;
  if (auto ready = prepare(prepared); !ready) return std::unexpected(ready.error());
  const CURLcode rc = curl_easy_perform(prepared.easy.get());
  traffic = trafficOf(prepared.easy.get());
  return conclude(prepared, rc);
}

// The trace of one request: its line when it starts, its outcome when it ends.
class RequestTrace {
 public:
  explicit RequestTrace(const HttpRequest& request) : tracing_(trace::Level() >= 1) {
    if (!tracing_) return;
    requestLine_ = request.method + " " + trace::RedactAddress(request.url);
    trace::Line("* " + requestLine_);
  }

  void End(const std::expected<HttpResponse, Failure>& answer, const Traffic& traffic) const {
    if (!tracing_) return;
    std::string outcome;
    if (!answer) {
      outcome = answer.error().text;
    } else {
      outcome = answer->statusLine.empty() ? std::to_string(answer->status) : answer->statusLine;
      if (answer->bodyError) outcome += ", body cut short: " + *answer->bodyError;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    trace::Line("* " + requestLine_ + " -> " + outcome + " (" + std::to_string(elapsed) + " ms, " +
                std::to_string(traffic.sent) + " bytes sent, " + std::to_string(traffic.received) + " bytes received)");
  }

 private:
  bool tracing_;
  std::string requestLine_;
  Clock::time_point start_ = Clock::now();
};

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Requests in flight on one multi handle. Connections are kept in the multi
// handle's cache and reused; transfers beyond the cap wait inside libcurl
// for a free connection; on HTTP/2 they share one.
class MultiExchange {
 public:
  explicit MultiExchange(const ExchangeOptions& options) {
    initialiseCurlOnce();
    multi_.reset(curl_multi_init());
    const long cap = static_cast<long>(std::max<size_t>(options.maxConnections, 1));
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, cap);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, cap);
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  }
  MultiExchange(const MultiExchange&) = delete;
  MultiExchange& operator=(const MultiExchange&) = delete;

  ~MultiExchange() {
    for (auto& [handle, item] : running_) curl_multi_remove_handle(multi_.get(), handle);
  }

  void Start(uint64_t id, HttpRequest request) {
    auto item = std::make_unique<Item>(id, std::move(request));
    item->prepared.request = &item->request;
    item->trace.emplace(item->request);
    if (auto ready = prepare(item->prepared); !ready) {
      item->trace->End(std::unexpected(ready.error()), Traffic{});
      finished_.push_back(completionOf(*item, std::unexpected(ready.error())));
      return;
    }
    CURL* h = item->prepared.easy.get();
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);  // rather a stream on a connection being set up than a new one
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) {
      finished_.push_back(completionOf(*item, std::unexpected(Failure{"could not start an HTTP transfer"})));
      return;
    }
    running_.emplace(h, std::move(item));
  }

  std::vector<Completion> Wait(int64_t mostMilliseconds) {
    if (finished_.empty()) {
      drive();
      if (finished_.empty() && !running_.empty()) {
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::max<int64_t>(mostMilliseconds, 0)), nullptr);
        drive();
      } else if (finished_.empty() && mostMilliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(mostMilliseconds));
      }
    }
    return std::exchange(finished_, {});
  }

 private:
  struct Item {
    Item(uint64_t i, HttpRequest r) : id(i), request(std::move(r)) {}
    uint64_t id;
    HttpRequest request;
    Prepared prepared;
    std::optional<RequestTrace> trace;
  };

  // Worded as PerformRequest words it, the cause alone beside.
  static Completion completionOf(const Item& item, std::expected<HttpResponse, Failure> answer) {
    if (answer) return {item.id, std::move(*answer), {}};
    const Failure& failure = answer.error();
    return {item.id, std::unexpected(failure.transport ? failureText(item.request, failure.text) : failure.text),
            failure.text};
  }

  void drive() {
    int stillRunning = 0;
    curl_multi_perform(multi_.get(), &stillRunning);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* h = message->easy_handle;
      const CURLcode rc = message->data.result;
      auto found = running_.find(h);
      if (found == running_.end()) continue;
      std::unique_ptr<Item> item = std::move(found->second);
      running_.erase(found);
      curl_multi_remove_handle(multi_.get(), h);
      const Traffic traffic = trafficOf(h);
      auto answer = conclude(item->prepared, rc);
      item->trace->End(answer, traffic);
      finished_.push_back(completionOf(*item, std::move(answer)));
    }
  }

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unordered_map<CURL*, std::unique_ptr<Item>> running_;
  std::vector<Completion> finished_;
};

}  // namespace

uint64_t MaxAnswerBytes() {
  const char* text = std::getenv("KESU_MAX_ANSWER_BYTES");
  if (text == nullptr) return kDefaultMaxAnswerBytes;
  const std::string_view digits(text);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return kDefaultMaxAnswerBytes;
  return value;
}

std::expected<HttpResponse, std::string> PerformRequest(const HttpRequest& request) {
  const RequestTrace trace(request);
  Traffic traffic;
  auto answer = perform(request, traffic);
  trace.End(answer, traffic);
  if (!answer) {
    if (answer.error().transport) return std::unexpected(failureText(request, answer.error().text));
    return std::unexpected(std::move(answer.error().text));
  }
  return std::move(*answer);
}

}  // namespace kesu::net::module

namespace kesu::net {

// What the program holds: the module's exchange, by address.
struct ExchangeHandle {
  explicit ExchangeHandle(const ExchangeOptions& options) : exchange(options) {}
  module::MultiExchange exchange;
};

}  // namespace kesu::net

namespace kesu::net::module {

ExchangeHandle* OpenExchange(const ExchangeOptions& options) { return new ExchangeHandle(options); }

void StartOnExchange(ExchangeHandle* handle, uint64_t id, HttpRequest request) {
  handle->exchange.Start(id, std::move(request));
}

std::vector<Completion> WaitOnExchange(ExchangeHandle* handle, int64_t mostMilliseconds) {
  return handle->exchange.Wait(mostMilliseconds);
}

void CloseExchange(ExchangeHandle* handle) { delete handle; }

}  // namespace kesu::net::module
