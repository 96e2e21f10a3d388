// The module's log broker client over the NATS C client (see
// log_stream_client.cpp for how it departs from the client's defaults).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "net/log_stream.hpp"

namespace kesu::net::module {

// The body of net::ConnectLogStream.
std::expected<std::unique_ptr<LogStream>, std::string> OpenLogStream(const std::string& address,
                                                                     const std::string& token, LogStreamEvents events);

}  // namespace kesu::net::module
