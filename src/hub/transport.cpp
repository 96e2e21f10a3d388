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
#include "hub/transport.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "hub/status_line.hpp"

namespace kesu::hub {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool hasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return true;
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
};

void takeStatusLine(Transfer& transfer, std::string_view line) {
  const StatusLine status = ParseStatusLine(line);
  transfer.response.status = status.code;
  transfer.response.statusLine = status.text;
  transfer.response.headers.clear();
  transfer.finalStatusSeen = status.code >= 200;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.request->progress(static_cast<uint64_t>(uploaded), transfer.uploadTotal);
  return 0;
}

std::string errorText(CURLcode code, const char* detail) {
  const std::string summary = curl_easy_strerror(code);
  const std::string_view extra(detail);
  if (extra.empty()) return summary;
  if (extra.find(summary) != std::string_view::npos) return std::string(extra);
  return summary + ": " + std::string(extra);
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

}  // namespace

std::expected<HttpResponse, std::string> Send(const HttpRequest& request) {
  // A line break inside a header would start a header of its own.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of("\r\n: ") != std::string::npos) {
      return std::unexpected("invalid header field name \"" + name + "\"");
    }
    if (value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected("invalid header field value for \"" + name + "\"");
    }
  }
  initialiseCurlOnce();

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_PATH_AS_IS); rc != CURLUE_OK) {
    return std::unexpected(std::string(kInvalidUrlPrefix) + curl_url_strerror(rc));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("could not start an HTTP transfer");
  CURL* h = easy.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.maxBodyBytes = MaxAnswerBytes();
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path goes out as built: dot segments are never resolved away.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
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
  auto headerList = buildHeaderList(request.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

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
  if (request.progress) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Once the answer's head has arrived the answer exists; only its body is short.
    if (!transfer.finalStatusSeen) return std::unexpected(errorText(rc, errorBuffer));
    transfer.response.bodyError =
        transfer.bodyTooLarge ? std::string(kAnswerTooLargeError) : errorText(rc, errorBuffer);
  }
  long code = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) transfer.response.status = code;
  return std::move(transfer.response);
}

}  // namespace kesu::hub
