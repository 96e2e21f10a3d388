// The module's bytes laid out for checking on several threads, without a
// decoder: where the code section and its bodies lie, the stand-in of each
// share, offsets moved back into the real module, the runs handed out, the
// thread count, and the bytes the build hashes and stores.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image/code_runs.hpp"
#include "util/processors.hpp"

namespace kesu::image {
namespace {

using namespace std::string_literals;

std::string hex(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

const std::string kHeader = hex({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});
const std::string kStub = hex({0x03, 0x00, 0x00, 0x0b});

std::string leb(size_t value) {
  std::string out;
  do {
    char byte = static_cast<char>(value & 0x7f);
    value >>= 7;
    if (value != 0) byte = static_cast<char>(byte | 0x80);
    out.push_back(byte);
  } while (value != 0);
  return out;
}

std::string section(int id, const std::string& content) { return hex({id}) + leb(content.size()) + content; }

// A module with a type section, the code section holding `bodies` (each its
// bytes after the size field) and a custom section after it.
std::string module(const std::vector<std::string>& bodies) {
  std::string code = leb(bodies.size());
  for (const auto& body : bodies) code += leb(body.size()) + body;
  return kHeader + section(1, hex({0x01, 0x60, 0x00, 0x00})) + section(10, code) + section(0, hex({0x01, 'x'}));
}

Buffer inMemory(const std::string& bytes) {
  Buffer buffer(bytes.size());
  buffer.Append(bytes);
  return buffer;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string bytes;
  for (auto piece : pieces) bytes += piece;
  return bytes;
}

// Bodies of different sizes, so that shares differ.
std::vector<std::string> someBodies(size_t count) {
  std::vector<std::string> bodies;
  for (size_t i = 0; i < count; ++i) bodies.push_back(hex({0x00}) + std::string(1 + i % 5, '\x01') + hex({0x0b}));
  return bodies;
}

TEST(CodeRuns, FindCodeLocatesEveryBody) {
  const std::string bytes = module({hex({0x00, 0x0b}), hex({0x00, 0x01, 0x01, 0x0b})});
  auto code = FindCode(bytes);
  ASSERT_TRUE(code);
  const size_t section = kHeader.size() + 6;  // after the type section
  EXPECT_EQ(code->sectionStart, section);
  EXPECT_EQ(code->countStart, section + 2);
  EXPECT_EQ(code->countEnd, section + 3);
  EXPECT_EQ(code->bodyStarts, (std::vector<size_t>{section + 3, section + 6, section + 11}));
  EXPECT_EQ(code->end, section + 11);
  EXPECT_EQ(code->Bodies(), 2u);
}

TEST(CodeRuns, FindCodeGivesNothingForWhatDoesNotAddUp) {
  const std::string good = module({hex({0x00, 0x0b})});
  std::string bodyTooLong = good;
  bodyTooLong[kHeader.size() + 6 + 3] = 0x09;  // the body's size, past the section's end
  const std::string cases[] = {
      "",
      "\0asm"s,
      kHeader,                                               // no code section
      kHeader + section(1, hex({0x00})),                     // still none
      kHeader + hex({0x01, 0x7f, 0x00}),                     // a section past the end
      kHeader + section(10, hex({0x02, 0x02, 0x00, 0x0b})),  // two bodies announced, one there
      bodyTooLong,
      "\x01" + good.substr(1),  // not the header
  };
  for (const auto& bytes : cases) EXPECT_FALSE(FindCode(bytes)) << ::testing::PrintToString(bytes);
}

// Every share's stand-in is the module with the other shares' bodies as
// stubs, and together the pieces are the module's bytes, for any count.
TEST(CodeRuns, SharesHoldEachBodyOnceAndPiecesAreTheModule) {
  const std::vector<std::string> bodies = someBodies(7);
  const std::string bytes = module(bodies);
  const CodeLayout code = *FindCode(bytes);
  for (unsigned threads : {1u, 2u, 3u, 7u, 20u}) {
    SCOPED_TRACE(threads);
    const ModuleBytes prepared = ModuleBytes::Prepare(inMemory(bytes), threads);
    EXPECT_EQ(joined(prepared.Pieces()), bytes);
    EXPECT_EQ(prepared.Size(), bytes.size());
    EXPECT_EQ(prepared.Shares(), std::min(threads, 7u));
    if (prepared.Shares() == 1) {
      EXPECT_EQ(prepared.Whole(), bytes);
      continue;
    }
    size_t next = 0;
    for (unsigned s = 0; s < prepared.Shares(); ++s) {
      const StandIn& share = prepared.Share(s);
      EXPECT_EQ(share.first, next);
      next = share.last;
      std::string expected = bytes.substr(0, code.sectionStart);
      std::string content = leb(bodies.size());
      for (size_t b = 0; b < bodies.size(); ++b) {
        content += (b >= share.first && b < share.last) ? leb(bodies[b].size()) + bodies[b] : kStub;
      }
      // The section's size as a padded five-byte LEB128.
      const size_t n = content.size();
      expected += hex({10, static_cast<int>(0x80 | (n & 0x7f)), static_cast<int>(0x80 | ((n >> 7) & 0x7f)),
                       static_cast<int>(0x80 | ((n >> 14) & 0x7f)), static_cast<int>(0x80 | ((n >> 21) & 0x7f)),
                       static_cast<int>((n >> 28) & 0x7f)});
      expected += content + (s == 0 ? bytes.substr(code.end) : hex({0x00, 0x01, 0x00}));
      EXPECT_EQ(std::string(share.bytes.View()), expected) << "share " << s;
      EXPECT_EQ(share.withRest, s == 0);
    }
    EXPECT_EQ(next, bodies.size());
  }
}

TEST(CodeRuns, StandInForAPartAndOffsetsBackInTheModule) {
  const std::vector<std::string> bodies = someBodies(6);
  const std::string bytes = module(bodies);
  const ModuleBytes prepared = ModuleBytes::Prepare(inMemory(bytes), 2);
  const CodeLayout& code = prepared.Code();
  const size_t last = prepared.Share(0).last;
  ASSERT_GE(last, 3u);
  // From body 1 to the end of the first share, the rest taken along.
  auto part = prepared.StandInFor(1, last, true);
  EXPECT_EQ(part->Kept(), bytes.substr(code.bodyStarts[1], code.bodyStarts[last] - code.bodyStarts[1]));
  EXPECT_EQ(part->Rest(), bytes.substr(code.end));
  EXPECT_EQ(std::string(part->bytes.View().substr(part->keptStart - kStub.size(), kStub.size())), kStub);

  const struct {
    size_t inStandIn;
    size_t inModule;
  } cases[] = {
      {0, 0},
      {code.sectionStart, code.sectionStart},        // the section id
      {code.sectionStart + 3, code.countStart - 1},  // within the padded size: its last byte
      {code.sectionStart + 6, code.countStart},      // the count
      {part->keptStart - 1, code.countEnd},          // in a stub before the part
      {part->keptStart, code.bodyStarts[1]},
      {part->keptStart + 2, code.bodyStarts[1] + 2},
      {part->keptEnd, code.bodyStarts[last]},
      {part->keptEnd + 1, code.bodyStarts[last]},  // in a stub after it
      {part->restStart + 1, code.end + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RealOffset(c.inStandIn, code, *part), c.inModule) << c.inStandIn;
}

// Every body is read by exactly one run that reports it, whether or not the
// shares are cut, as threads ask for more work.
TEST(CodeRuns, RunsCoverEveryBodyOnce) {
  const std::string bytes = module(someBodies(9));
  for (bool split : {false, true}) {
    SCOPED_TRACE(split);
    const ModuleBytes prepared = ModuleBytes::Prepare(inMemory(bytes), 3);
    Runs runs(prepared, split);
    std::vector<image::Run*> taken;
    for (unsigned t = 0; t < prepared.Shares(); ++t) taken.push_back(&runs.Initial(t));
    for (image::Run* next = runs.Next(*taken.front()); next != nullptr; next = runs.Next(*taken.front())) {
      taken.push_back(next);
    }
    std::multiset<size_t> read;
    for (const image::Run& run : runs.All()) {
      for (size_t body = run.first; body < run.End(); ++body) read.insert(body);
    }
    EXPECT_EQ(read.size(), 9u);
    EXPECT_EQ(std::set<size_t>(read.begin(), read.end()).size(), 9u);
    EXPECT_EQ(runs.All().size(), split ? 6u : 3u);
    // The sections after the code section are checked by the run that ends
    // the first share.
    size_t withRest = 0;
    for (const image::Run& run : runs.All()) withRest += run.withRest && run.End() == run.last ? 1 : 0;
    EXPECT_EQ(withRest, 1u);
    // A cut run's reader stops at the body another run took over.
    image::Run& first = runs.Initial(0);
    EXPECT_TRUE(first.progress.Follow(first.first));
    EXPECT_EQ(first.progress.Follow(first.End()), !split);
  }
}

// A thread done early takes over the end of a run that lags, as a copy of
// its own: only when the memory the threads leave of the module's size holds it.
TEST(CodeRuns, TakingOverALaggingRunFitsTheMemoryLeft) {
  const struct {
    size_t bodyBytes;
    bool takenOver;
  } cases[] = {
      {1'200'000, true},  // 9.6 MB: megabytes to spare beside the process's 4 MiB
      {560'000, false},   // 4.5 MB: less to spare than a body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bodyBytes);
    const std::string bytes = module(std::vector<std::string>(8, hex({0x00}) + std::string(c.bodyBytes - 1, '\x01')));
    const ModuleBytes prepared = ModuleBytes::Prepare(inMemory(bytes), 2);
    ASSERT_EQ(prepared.Shares(), 2u);
    Runs runs(prepared, false);
    image::Run& slow = runs.Initial(0);
    image::Run& fast = runs.Initial(1);
    const int64_t now = SteadyNanos();
    slow.progress.started = now - 1'000'000'000;  // a second for its first body
    slow.progress.current = 1;
    fast.began = now - 2'000'000;
    fast.progress.started = now - 1'000'000;  // its four bodies in a millisecond
    fast.finished = now;
    fast.done = true;
    image::Run* part = runs.Next(fast);
    ASSERT_EQ(part != nullptr, c.takenOver);
    if (!part) continue;
    EXPECT_EQ(slow.End(), part->first);
    EXPECT_EQ(part->last, slow.last);
    EXPECT_TRUE(part->withRest);  // the end of the first share checks what follows the code section
    EXPECT_FALSE(slow.progress.Follow(part->first));
  }
}

TEST(CodeRuns, CheckingThreads) {
  auto layout = [](size_t bodies, size_t bodyBytes) {
    CodeLayout code;
    code.countEnd = 100;
    for (size_t i = 0; i < bodies; ++i) code.bodyStarts.push_back(code.countEnd + bodyBytes * i / bodies);
    code.end = code.countEnd + bodyBytes;
    code.bodyStarts.push_back(code.end);
    return code;
  };
  const size_t MiB = 1 << 20;
  const struct {
    const char* name;
    size_t bodies, bodyBytes, moduleBytes;
    unsigned processors, expected;
  } cases[] = {
      {"small code section", 1000, MiB - 1, 2 * MiB, 16, 1},
      {"one body", 1, 64 * MiB, 64 * MiB, 16, 1},
      {"one processor", 100, 64 * MiB, 64 * MiB, 1, 1},
      {"the processors", 100, 64 * MiB, 64 * MiB, 8, 8},
      {"no more than the bodies", 3, 64 * MiB, 64 * MiB, 8, 3},
      {"shares of at least 256 KiB", 100, 2 * MiB, 64 * MiB, 16, 8},
      // 100,000 bodies: about 16 MiB of tables per thread, in 64 MiB.
      {"memory", 100'000, 60 * MiB, 64 * MiB, 16, 3},
      {"no memory to spare", 100'000, 16 * MiB, 16 * MiB, 16, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckingThreads(layout(c.bodies, c.bodyBytes), c.moduleBytes, c.processors), c.expected) << c.name;
  }
  EXPECT_GE(util::UsableProcessors(), 1u);
}

}  // namespace
}  // namespace kesu::image
