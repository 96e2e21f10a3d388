// How commands report a write of the configuration store that failed: its
// line on standard error, and nothing for a failure already reported.
// Whether the write succeeded.
#pragma once

#include <expected>
#include <ostream>
#include <string>

namespace kesu::cmd::shared {

inline bool ReportConfigWrite(std::ostream& err, const std::expected<void, std::string>& written) {
  if (!written && !written.error().empty()) err << written.error() << std::endl;
  return written.has_value();
}

}  // namespace kesu::cmd::shared
