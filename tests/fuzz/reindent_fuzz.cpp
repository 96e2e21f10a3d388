// The JSON re-indenter and syntax checker on any bytes. Properties: the
// checker and the re-indenter agree on the verdict and the error text; the
// streamed and the buffered forms write the same text; re-indenting changes
// nothing but white space outside strings; re-indenting twice changes nothing.
#include <sstream>

#include "fuzz_support.hpp"
#include "hub/reindent.hpp"

namespace {

// The text without JSON white space outside string literals.
std::string squeezed(std::string_view json) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const std::string_view json = fuzz::AsText(data, size);
  const auto text = hub::Reindent(json);
  const auto valid = hub::ValidateJson(json);
  fuzz::Check(text.has_value() == valid.has_value(), "Reindent and ValidateJson disagree");
  if (!text) {
    fuzz::Check(text.error() == valid.error(), "Reindent and ValidateJson give different errors");
    return 0;
  }
  std::ostringstream streamed;
  fuzz::Check(hub::ReindentTo(json, streamed).has_value() && streamed.str() == *text,
              "ReindentTo writes other text than Reindent");
  fuzz::Check(squeezed(*text) == squeezed(json), "re-indenting changed a token");
  const auto again = hub::Reindent(*text);
  fuzz::Check(again.has_value() && *again == *text, "re-indenting twice changes the text");
  return 0;
}
