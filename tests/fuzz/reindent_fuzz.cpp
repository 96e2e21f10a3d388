// The JSON re-indenter and syntax checker on any bytes. Properties: the
// checker and the re-indenter agree on the verdict and the error text, and
// so does the token-by-token scan without the fast loop; the streamed, the
// piecewise and the buffered forms write the same text; re-indenting changes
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

// The input fed in pieces of a size taken from its first byte (1 to 16
// bytes), so that pieces end inside every kind of token, and written out in
// parts of a size taken from its last byte (1 to 32 bytes), so that parts
// start after every kind of token.
std::expected<std::string, std::string> inPieces(std::string_view json) {
  const size_t piece = json.empty() ? 1 : 1 + static_cast<unsigned char>(json[0]) % 16;
  const size_t part = json.empty() ? 1 : 1 + static_cast<unsigned char>(json.back()) % 32;
  kesu::hub::ReindentStream stream(part);
  for (size_t at = 0; at < json.size(); at += piece) stream.Feed(json.substr(at, piece));
  if (auto done = stream.Finish(); !done) return std::unexpected(done.error());
  std::ostringstream text;
  stream.WriteTo(text);
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const std::string_view json = fuzz::AsText(data, size);
  const auto text = hub::Reindent(json);
  const auto valid = hub::ValidateJson(json);
  fuzz::Check(text.has_value() == valid.has_value(), "Reindent and ValidateJson disagree");
  fuzz::Check(hub::ReindentStepByStep(json) == text, "the fast loop and the token-by-token scan disagree");
  fuzz::Check(inPieces(json) == text, "ReindentStream in pieces and Reindent disagree");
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
