// The module's HTTP transport over libcurl (see transport.cpp for the rules a
// request follows on the wire).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "net/exchange.hpp"
#include "net/http.hpp"

namespace kesu::net::module {

// Carries out one request on the calling thread: the body of net::Send.
std::expected<HttpResponse, std::string> PerformRequest(const HttpRequest& request);

// The bound on an answer's decoded size: KESU_MAX_ANSWER_BYTES when it is a
// plain positive byte count, else kDefaultMaxAnswerBytes.
uint64_t MaxAnswerBytes();

// The exchange entries (net/exchange.hpp): requests in flight on a libcurl
// multi handle, each made, traced and worded as PerformRequest makes it.
ExchangeHandle* OpenExchange(const ExchangeOptions& options);
void StartOnExchange(ExchangeHandle* handle, uint64_t id, HttpRequest request);
std::vector<Completion> WaitOnExchange(ExchangeHandle* handle, int64_t mostMilliseconds);
void CloseExchange(ExchangeHandle* handle);

}  // namespace kesu::net::module
