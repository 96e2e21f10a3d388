// The status line of an HTTP answer. Properties: the code has at most three
// digits, and the text shown never carries the line's end.
#include "fuzz_support.hpp"
#include "net/module/status_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const net::module::StatusLine status = net::module::ParseStatusLine(fuzz::AsText(data, size));
  fuzz::Check(status.code >= 0 && status.code <= 999, "status code out of range");
  fuzz::Check(status.text.empty() || (status.text.back() != '\n' && status.text.back() != '\r'),
              "status text keeps the line end");
  return 0;
}
