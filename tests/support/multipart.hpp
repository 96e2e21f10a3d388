// Splitting a recorded multipart/form-data body into its parts, so upload
// tests can assert each field and file exactly.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_message.hpp"

namespace kesu::test {

struct MultipartPart {
  HeaderList headers;
  std::string name;                     // from Content-Disposition
  std::optional<std::string> filename;  // from Content-Disposition, when given
  std::string body;

  std::optional<std::string> Header(std::string_view headerName) const;
};

// Uses the boundary of the request's Content-Type; an error text when the
// header or the body does not follow the format.
std::expected<std::vector<MultipartPart>, std::string> ParseMultipart(const RecordedRequest& request);

}  // namespace kesu::test
