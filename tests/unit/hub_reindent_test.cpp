#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hub/reindent.hpp"

namespace kesu::hub {
namespace {

// Feeds `input` to a ReindentStream cut at `cuts` (offsets in increasing
// order), written out in parts of about `part` bytes; the text, or the error.
std::expected<std::string, std::string> streamed(const std::string& input, const std::vector<size_t>& cuts,
                                                 size_t part = 256 << 10) {
  ReindentStream stream(part);
  size_t from = 0;
  for (size_t cut : cuts) {
    stream.Feed(std::string_view(input).substr(from, cut - from));
    from = cut;
  }
  stream.Feed(std::string_view(input).substr(from));
  if (auto done = stream.Finish(); !done) return std::unexpected(done.error());
  std::ostringstream text;
  stream.WriteTo(text);
  return text.str();
}

// The input cut in two at every offset, and into single bytes: each must give
// what Reindent gives for the whole.
void expectSameInPieces(const std::string& input) {
  const auto whole = Reindent(input);
  std::vector<size_t> everyByte;
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    EXPECT_EQ(streamed(input, {cut}), whole) << "cut at " << cut;
    if (cut > 0) everyByte.push_back(cut);
  }
  EXPECT_EQ(streamed(input, everyByte), whole) << "byte by byte";
  // Written out in parts that start after every token, however it arrived.
  for (size_t part : {1, 2, 5}) {
    EXPECT_EQ(streamed(input, {}, part), whole) << "parts of " << part;
    EXPECT_EQ(streamed(input, everyByte, part), whole) << "byte by byte, parts of " << part;
  }
  EXPECT_EQ(ReindentStepByStep(input), whole) << "token by token";
}

struct LayoutCase {
  // Also used as the test's name, so it must be unique in its table and consist of letters, digits
  // and underscores.
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a dump of the struct.
void PrintTo(const LayoutCase& layoutCase, std::ostream* os) { *os << layoutCase.name; }

class ReindentLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReindentLayout, LaysOutTokensUnchanged) {
  auto result = Reindent(GetParam().input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
  expectSameInPieces(GetParam().input);
}

// Numbers are copied, not converted: 1.0 keeps its zero, and the 23-digit integer would lose
// digits in a double. Duplicate keys survive because no map is built. Only white space outside
// strings changes: what comes before the value is dropped and what follows it is kept, so "  42  "
// becomes "42  ". Empty containers close on the same line, even when the input has a space inside
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReindentLayout,
    ::testing::Values(
        LayoutCase{"members_and_elements", R"({"a":1,"b":[1,2]})",
                   "{\n    \"a\": 1,\n    \"b\": [\n        1,\n        2\n    ]\n}"},
        LayoutCase{"numbers_as_written", "[1e5,1.0,-0,1E+2,0.5e-3,12345678901234567890123]",
                   "[\n    1e5,\n    1.0,\n    -0,\n    1E+2,\n    0.5e-3,\n    12345678901234567890123\n]"},
        LayoutCase{"escapes_as_written", R"({"s":"\u00e9\/\n\"\\"})", "{\n    \"s\": \"\\u00e9\\/\\n\\\"\\\\\"\n}"},
        LayoutCase{"raw_utf8_and_punctuation_in_strings", "[\"caf\xc3\xa9 {a:[1,2]}\"]",
                   "[\n    \"caf\xc3\xa9 {a:[1,2]}\"\n]"},
        LayoutCase{"nested_empties", R"({"a":{},"b":[],"c":[{}, [ ] ,{ }]})",
                   "{\n    \"a\": {},\n    \"b\": [],\n    \"c\": [\n        {},\n        [],\n        {}\n    ]\n}"},
        LayoutCase{"duplicate_keys_kept_in_order", R"({"b":1,"a":2,"b":3})",
                   "{\n    \"b\": 1,\n    \"a\": 2,\n    \"b\": 3\n}"},
        LayoutCase{"inner_whitespace_replaced", "{ \"a\" :\t[ true ,\r\n false , null ] }",
                   "{\n    \"a\": [\n        true,\n        false,\n        null\n    ]\n}"},
        LayoutCase{"leading_dropped_trailing_kept", " \n\t{\"a\":true} \n\t", "{\n    \"a\": true\n} \n\t"},
        LayoutCase{"top_level_scalars", "  42  ", "42  "}, LayoutCase{"top_level_string", "\"x\"", "\"x\""},
        LayoutCase{"empty_containers_alone", " [ ] ", "[] "},
        LayoutCase{
            "deep_nesting", R"([[{"a":[{}]}]])",
            "[\n    [\n        {\n            \"a\": [\n                {}\n            ]\n        }\n    ]\n]"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;
};

void PrintTo(const ErrorCase& errorCase, std::ostream* os) { *os << errorCase.name; }

class ReindentErrors : public ::testing::TestWithParam<ErrorCase> {};

// Three routes must agree on the message: the full layout, the check without output, and the
// stream cut at each offset.
TEST_P(ReindentErrors, ReportsTheReaderErrorAndNoText) {
  auto result = Reindent(GetParam().input);
  ASSERT_FALSE(result) << "unexpected output: " << *result;
  EXPECT_EQ(result.error(), GetParam().error);
  // The syntax check alone gives the same text.
  auto checked = ValidateJson(GetParam().input);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), GetParam().error);
  expectSameInPieces(GetParam().input);
}

// Input that ends inside an escape, literal or number is reported as if a space came next: "tru"
// complains of ' ' where 'e' was expected. Ending between tokens or inside plain string text gives
// the end-of-input error. In 01 the 0 is already a complete number, so the 1 is what follows a
// value. The byte E9 is shown as the character U+00E9, encoded as UTF-8. The NUL case needs an
// explicit length, or the string would stop after the bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReindentErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "unexpected end of JSON input"},
        ErrorCase{"only_whitespace", " \n ", "unexpected end of JSON input"},
        ErrorCase{"truncated_object", R"({"a":1)", "unexpected end of JSON input"},
        ErrorCase{"truncated_after_colon", R"({"a":)", "unexpected end of JSON input"},
        ErrorCase{"truncated_array", "[1,2", "unexpected end of JSON input"},
        ErrorCase{"truncated_string", R"(["abc)", "unexpected end of JSON input"},
        ErrorCase{"truncated_escape", R"(["\)", "invalid character ' ' in string escape code"},
        ErrorCase{"truncated_unicode_escape", R"(["\u12)", "invalid character ' ' in \\u hexadecimal character escape"},
        ErrorCase{"truncated_literal", "tru", "invalid character ' ' in literal true (expecting 'e')"},
        ErrorCase{"truncated_minus", "-", "invalid character ' ' in numeric literal"},
        ErrorCase{"truncated_fraction", "1.", "invalid character ' ' after decimal point in numeric literal"},
        ErrorCase{"truncated_exponent", "[1e+", "invalid character ' ' in exponent of numeric literal"},
        ErrorCase{"trailing_garbage", R"({"a":1}x)", "invalid character 'x' after top-level value"},
        ErrorCase{"second_value", "{} {}", "invalid character '{' after top-level value"},
        ErrorCase{"plain_text", "No devices found", "invalid character 'N' looking for beginning of value"},
        ErrorCase{"bad_escape", R"(["\x"])", "invalid character 'x' in string escape code"},
        ErrorCase{"bad_unicode_escape", R"(["\u12g4"])", "invalid character 'g' in \\u hexadecimal character escape"},
        ErrorCase{"control_character_in_string", "[\"a\tb\"]", "invalid character '\\t' in string literal"},
        ErrorCase{"leading_zero_top_level", "01", "invalid character '1' after top-level value"},
        ErrorCase{"leading_zero_in_array", "[01]", "invalid character '1' after array element"},
        ErrorCase{"minus_without_digit", "[-a]", "invalid character 'a' in numeric literal"},
        ErrorCase{"fraction_without_digit", "[1.e3]", "invalid character 'e' after decimal point in numeric literal"},
        ErrorCase{"bad_literal", "[nulx]", "invalid character 'x' in literal null (expecting 'l')"},
        ErrorCase{"missing_colon", R"({"a" 1})", "invalid character '1' after object key"},
        ErrorCase{"missing_comma", R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        ErrorCase{"number_key", "{1:2}", "invalid character '1' looking for beginning of object key string"},
        ErrorCase{"trailing_comma_object", R"({"a":1,})",
                  "invalid character '}' looking for beginning of object key string"},
        ErrorCase{"trailing_comma_array", "[1,]", "invalid character ']' looking for beginning of value"},
        ErrorCase{"mismatched_close", "[1}", "invalid character '}' after array element"},
        ErrorCase{"single_quotes", "'x'", "invalid character '\\'' looking for beginning of value"},
        ErrorCase{"latin1_byte", "\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
        ErrorCase{"nul_byte", std::string("[\0]", 3), "invalid character '\\x00' looking for beginning of value"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The fast loop over common tokens hands every fault and every token it
// cannot finish to the token-by-token scan: with faults and cuts after a long
// run of good tokens, text and errors are the token-by-token scan's.
TEST(Reindent, FastLoopAgreesWithTheTokenByTokenScan) {
  const std::string good = R"({"name":"pump \"7\" caf\u00e9","n":-12.5e+3,"on":true,"off":false,"x":null,)"
                           R"("list":[[],{},[1,0,-0.25,1E9],{"k":"v"}],"path":"a\/b\\c\n\t\r\b\f"})";
  const std::string run = "[" + good + ",\n\t " + good + " , " + good + ",";
  const char* const fragments[] = {
      "1]",          "01]",     "-]",         "1.]",       "1e]",          "1.5E-]", "tru]",
      "nul]",        "falsy]",  "\"a\x01\"]", "\"\\x\"]",  "\"\\u12g4\"]", "\"ab",   "{\"k\" 1}]",
      "{\"k\":1,}]", "{1:2}]",  "[1,]]",      "[1}]",      "{\"k\":1]]",   "{}}",    "\"\xff\xc3\"]",
      "  null  ]  ", "]",       "",           "{\"a\":[1", "{\"a\"",       "\"\\",   "\"\\u00",
      "12",          "-0.5e10", "[[[[[[",     "}",
  };
  for (const char* fragment : fragments) {
    const std::string json = run + fragment;
    const auto whole = Reindent(json);
    EXPECT_EQ(ReindentStepByStep(json), whole) << json;
    const auto checked = ValidateJson(json);
    EXPECT_EQ(checked ? "" : checked.error(), whole ? "" : whole.error()) << json;
    for (size_t cut : {run.size() - 3, run.size(), run.size() + 1, run.size() + 2, json.size() - 1}) {
      if (cut <= json.size()) {
        EXPECT_EQ(streamed(json, {cut}), whole) << json << " cut at " << cut;
      }
    }
  }
}

// Every reader stops at 512 levels, so no later step (decoding, printing,
// writing a value back out) recurses deeper, whatever the stack of the build.
TEST(ValidateJson, NestingDeeperThan512LevelsIsRefused) {
  // Exactly 512 levels still pass; the inputs below all reach level 513.
  EXPECT_TRUE(ValidateJson(std::string(512, '[') + std::string(512, ']')));
  EXPECT_TRUE(Reindent(std::string(512, '[') + std::string(512, ']')));
  // The third input reaches the limit with arrays and crosses it with an object, so both kinds
  // share one count. The first is never closed, yet the depth is reported and not the missing end.
  for (const std::string& tooDeep : {std::string(513, '['), std::string(9000, '[') + std::string(9000, ']'),
                                     std::string(512, '[') + "{\"k\":" + std::string(5, '[')}) {
    auto checked = ValidateJson(tooDeep);
    ASSERT_FALSE(checked);
    // Only the end of the message is compared, because the character it names is '[' or '{'
    // depending on what opened the level too many.
    EXPECT_TRUE(checked.error().ends_with(kMaxDepthError)) << checked.error();
    EXPECT_FALSE(Reindent(tooDeep));
  }
  std::string objects;
  for (int i = 0; i < 513; ++i) objects += R"({"k":)";
  EXPECT_EQ(ValidateJson(objects).error(), "invalid character '{' exceeded max depth");
}

TEST(ReindentTo, StreamsTheSameTextAsReindent) {
  // Large enough to be written in several chunks.
  std::string json = "[";
  for (int i = 0; i < 20000; ++i)
    json += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"tags":[]})";
  json += "]\n";
  std::ostringstream streamed;
  ASSERT_TRUE(ReindentTo(json, streamed));
  EXPECT_EQ(streamed.str(), Reindent(json).value());
}

// Tokens far longer than a piece (a large string, a long number) are held
// across many pieces and come out whole.
TEST(ReindentStream, LongTokensAcrossManyPieces) {
  const std::string json = "{\"blob\":\"" + std::string(300000, 'x') + "\\u00e9\",\"n\":" + std::string(20000, '7') +
                           ",\"list\":[true,null]}";
  std::vector<size_t> cuts;
  for (size_t cut = 1000; cut < json.size(); cut += 1000) cuts.push_back(cut);
  EXPECT_EQ(streamed(json, cuts), Reindent(json));
  // Depths past 127 (kept in more than one byte until written).
  const std::string deep = std::string(300, '[') + "1" + std::string(300, ']');
  EXPECT_EQ(streamed(deep, {150, 301}), Reindent(deep));
  // Cut short inside the string: the same error as the whole of what arrived.
  const std::string cutShort = json.substr(0, 150000);
  std::vector<size_t> shortCuts;
  for (size_t cut = 1000; cut < cutShort.size(); cut += 1000) shortCuts.push_back(cut);
  const auto failed = streamed(cutShort, shortCuts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unexpected end of JSON input");
}

// String bodies are skipped several bytes at a time: whatever its offset, the
// first quote, backslash or control byte is where the string ends or fails,
// and bytes above 0x7F are plain text.
TEST(Reindent, StringBytesAtEveryOffsetInAWord) {
  struct Case {
    std::string special;
    std::string error;  // empty: the string is good and comes out unchanged
  };
  const Case cases[] = {
      {"\"", "invalid character 'b' after array element"},
      {"\\\"", ""},
      {"\\u00e9", ""},
      {"\x1f", "invalid character '\\x1f' in string literal"},
      {std::string(1, '\0'), "invalid character '\\x00' in string literal"},
      {"\x7f\x80\xc3\xa9\xff", ""},
  };
  for (const Case& c : cases) {
    for (size_t offset = 0; offset < 18; ++offset) {
      const std::string json = "[\"" + std::string(offset, 'a') + c.special + std::string(9, 'b') + "\"]";
      auto result = Reindent(json);
      if (c.error.empty()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, "[\n    " + json.substr(1, json.size() - 2) + "\n]") << offset;
      } else {
        ASSERT_FALSE(result) << offset;
        EXPECT_EQ(result.error(), c.error) << offset;
      }
      EXPECT_EQ(streamed(json, {offset + 2}), result) << offset;
    }
  }
}

// Text kept in memory spans several blocks, one token larger than a block
// among them; it comes out as Reindent's.
TEST(ReindentStream, TextAcrossBlocks) {
  std::string json = "[";
  for (int i = 0; i < 600; ++i) {
    json += '"';
    json.append(20000, static_cast<char>('a' + i % 26));
    json += "\",{\"k\":[1,2]},";
  }
  json += '"';
  json.append(9 << 20, 'z');
  json += "\"]";
  std::vector<size_t> cuts;
  for (size_t cut = 16384; cut < json.size(); cut += 16384) cuts.push_back(cut);
  const auto text = streamed(json, cuts);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Reindent(json).value());
  // Deep lines whose blanks outweigh the kept text many times over, written
  // out while other blocks are expanded beside them.
  std::string elements = std::string(130, '[');
  for (int i = 0; i < 60000; ++i) elements += i == 0 ? "7" : ",7";
  elements += std::string(130, ']');
  const auto deepText = streamed(elements, {elements.size() / 3, elements.size() / 2});
  ASSERT_TRUE(deepText);
  EXPECT_EQ(*deepText, Reindent(elements).value());
  // Lines 17 deep, whose depth is kept in a byte that could pass for a line
  // mark of its own; with 511 kept bytes a line, a text written out in
  // spans of 256 KiB would be cut right at such a byte if it could be.
  std::string spans = std::string(17, '[');
  for (int i = 0; i < 10000; ++i) spans += (i == 0 ? "\"" : ",\"") + std::string(506, 'a') + "\"";
  spans += std::string(17, ']');
  const auto spansText = streamed(spans, {spans.size() / 2});
  ASSERT_TRUE(spansText);
  EXPECT_EQ(*spansText, Reindent(spans).value());
}

// A large answer is scanned on a thread of its own while it arrives: text
// and errors stay Reindent's, whether the fault lies early, late or at the
// very end, and whatever the size of the pieces.
TEST(ReindentStream, LargeInputsScannedWhileTheyArrive) {
  std::string good = "[";
  for (int i = 0; good.size() < (5 << 20); ++i) {
    good += (i > 0 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
            ",\"name\":\"pump \\u00e9\",\"tags\":[true,null,-1.5e3,{}]}";
  }
  good += "]";
  std::string badLate = good;
  badLate[good.size() - 100] = 'x';
  std::string badEarly = good;
  badEarly[(1 << 20) + 300] = '\x01';
  const std::string cutShort = good.substr(0, good.size() - 7);
  const std::string* const inputs[] = {&good, &badLate, &badEarly, &cutShort};
  for (const std::string* input : inputs) {
    const auto whole = Reindent(*input);
    for (size_t piece : {size_t{16384}, size_t{262144}, size_t{3000001}}) {
      std::vector<size_t> cuts;
      for (size_t cut = piece; cut < input->size(); cut += piece) cuts.push_back(cut);
      EXPECT_EQ(streamed(*input, cuts), whole) << "pieces of " << piece;
    }
  }
  EXPECT_TRUE(Reindent(good));
  EXPECT_FALSE(Reindent(badEarly));
}

// A stream dropped while its scan is under way (the answer failed) ends
// without Finish; pieces after a bad one are ignored.
TEST(ReindentStream, DroppedOrFailedMidway) {
  const std::string piece = "[" + std::string(600000, '1');
  {
    ReindentStream stream;
    for (int i = 0; i < 4; ++i) stream.Feed(i == 0 ? piece : ",2" + std::string(600000, ' '));
  }
  ReindentStream stream;
  stream.Feed(piece);
  stream.Feed(std::string(600000, ' ') + "}");
  for (int i = 0; i < 8; ++i) stream.Feed(std::string(600000, ' '));
  auto done = stream.Finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "invalid character '}' after array element");
  EXPECT_EQ(stream.Finish().error(), done.error());
}

TEST(PrintJson, PrintsTextAndLineFeedOrNothing) {
  {
    std::ostringstream out;
    EXPECT_TRUE(PrintJson(out, R"({"a":[]})"));
    EXPECT_EQ(out.str(), "{\n    \"a\": []\n}\n");
  }
  {
    std::ostringstream out;
    auto printed = PrintJson(out, "{\"a\":");
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "unexpected end of JSON input");
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace kesu::hub
