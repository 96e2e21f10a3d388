// Escaping of URL and form values, TrimErrorString and the redaction of
// stored tokens.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/config.hpp"
#include "hub/answer_text.hpp"
#include "hub/escape.hpp"

namespace kesu::hub {
namespace {

// Runs the hub's text helpers over tables of inputs and expected outputs. Escaping is checked for
// query values and path segments side by side, since the two differ for blanks and for segments
// made of dots. Redaction is checked twice over: on a whole body with RedactStoredTokens, and on
// the same body fed in pieces to StoredTokenRedactor, which must yield identical text. The
// redaction test reads its tokens from the process-wide configuration store, so it resets the
// store before and after.
struct EscapeCase {
  std::string input;
  std::string query;
  std::string path;
};

// Escaping works on bytes, so the two UTF-8 bytes of an accented letter become %C3%A9. A blank
// turns into + in a query and %20 in a path, which is why a literal + must become %2B: "a b+c"
// gives "a+b%2Bc" and "a%20b%2Bc".
TEST(Escape, QueryAndPathSegments) {
  const EscapeCase cases[] = {
      {"12345678-1234-1234-1234-123456789012", "12345678-1234-1234-1234-123456789012",
       "12345678-1234-1234-1234-123456789012"},
      {"pump-1_a.b~c", "pump-1_a.b~c", "pump-1_a.b~c"},
      {"", "", ""},
      {"my pump", "my+pump", "my%20pump"},
      {"a/b?c#d&e=f+g", "a%2Fb%3Fc%23d%26e%3Df%2Bg", "a%2Fb%3Fc%23d%26e%3Df%2Bg"},
      {"../x", "..%2Fx", "..%2Fx"},
      {"%41", "%2541", "%2541"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
      // A segment of dots alone would be resolved away by the path: escaped.
      {".", ".", "%2E"},
      {"..", "..", "%2E%2E"},
      {"...", "...", "%2E%2E%2E"},
      {"a.", "a.", "a."},
      {"a b+c", "a+b%2Bc", "a%20b%2Bc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.input), c.query) << c.input;
    EXPECT_EQ(PathEscape(c.input), c.path) << c.input;
  }
}

TEST(Escape, FormEncodingSortsKeysAndEscapesBoth) {
  EXPECT_EQ(FormEncode({{"scope", "openid profile"}, {"client_id", "abc"}, {"a&b", "x=y"}}),
            "a%26b=x%3Dy&client_id=abc&scope=openid+profile");
  EXPECT_EQ(FormEncode({}), "");
  // An empty value keeps its key and equals sign.
  EXPECT_EQ(FormEncode({{"k", ""}}), "k=");
}

TEST(TrimErrorString, RemovesOneGraphqlPrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"graphql: no such tenant", "no such tenant"},
      {"graphql: ", ""},
      {"graphql: graphql: twice", "graphql: twice"},
      {"graphql:no blank", "graphql:no blank"},
      {"graphql", "graphql"},
      {"Couldn't connect to server", "Couldn't connect to server"},
      {"", ""},
  };
  // The prefix counts only at the start and with its trailing blank, and is removed once, so a
  // second one stays in the text.
  for (const auto& [input, expected] : cases) EXPECT_EQ(TrimErrorString(input), expected) << input;
}

TEST(RedactStoredTokens, ReplacesEveryStoredTokenOfTheCurrentProfile) {
  config::ResetStoreForTesting();
  config::Set("environment", "prod");
  config::SetEnvValue("prod", "accesstoken", "access.token.value");
  config::SetEnvValue("prod", "idtoken", "identity-token");
  // Stored under an environment that is not the current one, so the table expects this value to
  // pass through unchanged.
  config::SetEnvValue("other", "accesstoken", "another-environment");
  struct Case {
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {"no token here", "no token here"},
      {"Bearer access.token.value", "Bearer [redacted]"},
      {"access.token.valueaccess.token.value|identity-token", "[redacted][redacted]|[redacted]"},
      {"access.token.valu", "access.token.valu"},
      {"access.token.vaaccess.token.value and access.token.valueaccess",
       "access.token.va[redacted] and [redacted]access"},
      {"another-environment", "another-environment"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string storage;
    EXPECT_EQ(RedactStoredTokens(c.body, storage), c.shown) << c.body;
    // In pieces, cut at every place (a token split across pieces included),
    // the same text comes out.
    for (size_t cut = 0; cut <= c.body.size(); ++cut) {
      // The cut runs from 0 to the full size, so the first or the second piece is empty at the two
      // ends.
      std::string joined;
      StoredTokenRedactor redactor([&joined](std::string_view piece) { joined.append(piece); });
      redactor.Feed(std::string_view(c.body).substr(0, cut));
      redactor.Feed(std::string_view(c.body).substr(cut));
      // Needed for text that ends like the start of a token: after "access.token.valu" the
      // redactor cannot know that no "e" follows until Finish says so.
      redactor.Finish();
      EXPECT_EQ(joined, c.shown) << c.body << " cut at " << cut;
    }
    // Byte by byte, and in pieces of three: kept-back bytes meet pieces
    // shorter than a token.
    for (size_t width : {1, 3}) {
      std::string joined;
      StoredTokenRedactor redactor([&joined](std::string_view piece) { joined.append(piece); });
      // substr shortens the last piece when the width does not divide the size. An empty body
      // feeds nothing, leaving Finish to run alone.
      for (size_t at = 0; at < c.body.size(); at += width) redactor.Feed(std::string_view(c.body).substr(at, width));
      redactor.Finish();
      EXPECT_EQ(joined, c.shown) << c.body << " in pieces of " << width;
    }
  }
  // Short values are no credential; redacting them would blank out words.
  config::SetEnvValue("prod", "accesstoken", "a");
  // An empty token must be skipped as well, because an empty search text matches at every
  // position.
  config::SetEnvValue("prod", "idtoken", "");
  std::string storage;
  EXPECT_EQ(RedactStoredTokens("a banana", storage), "a banana");
  config::ResetStoreForTesting();
}

}  // namespace
}  // namespace kesu::hub
