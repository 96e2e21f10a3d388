// A multipart/form-data request body holding one file, streamed from disk so
// that a large file is never held in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace kesu::hub {

struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  net::BodySource source;   // the whole body, file bytes read as they are sent
};

// A body with one part: form field `field`, file name `fileName`, content
// type "application/octet-stream", content the bytes of the file at `path`.
// An error ("open <path>: <reason>") when the file cannot be opened.
std::expected<MultipartBody, std::string> FileFormBody(std::string_view field, std::string_view fileName,
                                                       const std::string& path);
// The same with a chosen boundary (tests and benchmarks).
std::expected<MultipartBody, std::string> FileFormBody(std::string_view field, std::string_view fileName,
                                                       const std::string& path, const std::string& boundary);

// 60 random lower-case hexadecimal digits.
std::string RandomBoundary();

// A parameter value of the part's Content-Disposition: "\" and '"' get a
// leading "\", CR and LF become "%0D" and "%0A".
std::string EscapeQuotes(std::string_view value);

}  // namespace kesu::hub
