// The module's HTTP transport over libcurl (see transport.cpp for the rules a
// request follows on the wire).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "net/http.hpp"

namespace kesu::net::module {

// Carries out one request on the calling thread: the body of net::Send.
std::expected<HttpResponse, std::string> PerformRequest(const HttpRequest& request);

// The bound on an answer's decoded size: KESU_MAX_ANSWER_BYTES when it is a
// plain positive byte count, else kDefaultMaxAnswerBytes.
uint64_t MaxAnswerBytes();

}  // namespace kesu::net::module
