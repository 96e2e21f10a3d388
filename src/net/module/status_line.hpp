// The status of an HTTP answer as users see it: "404 Not Found".
#pragma once

#include <string>
#include <string_view>

namespace kesu::net::module {

struct StatusLine {
  long code = 0;
  std::string text;  // code and reason phrase
};

// From a response's first line ("HTTP/1.1 404 Not Found\r\n"): the text after
// the version as sent. HTTP/2 and later send no reason phrase, so the standard
// one is supplied ("HTTP/2 404" gives "404 Not Found").
StatusLine ParseStatusLine(std::string_view line);

// The standard reason phrase of a status code, "" for an unknown code.
std::string_view ReasonPhrase(long code);

}  // namespace kesu::net::module
