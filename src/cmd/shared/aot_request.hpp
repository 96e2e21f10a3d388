// The AOT request: asks the hub to compile a registry image ahead of time for
// one target. Sent by `push --aotConfig` and by `add aot`.
#pragma once

#include <expected>
#include <string>

#include "hub/request.hpp"
#include "model/aot.hpp"

namespace kesu::cmd::shared {

inline constexpr const char* kAotPath = "/api/registries/repositories/images/aot";

// POSTs the request, written compactly, with the hub header set. The answer,
// or the line to print when there is none or its body could not be read
// ("failed to create API request", or the error text after TrimErrorString).
std::expected<net::HttpResponse, std::string> RequestAot(const model::AotRequest& request);

inline const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace kesu::cmd::shared
