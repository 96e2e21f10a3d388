// ASCII character classes and case folding that do not depend on the
// process's locale: names, keys and protocol words are ASCII whatever the
// user's language.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kesu::util {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
constexpr bool IsAsciiHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with ASCII letters in lower case; other bytes stay as they are.
inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Where `text` holds its first byte below 0x20, equal to `a` or `b`, or,
// with `high`, of 0x80 or more; npos when it holds none. Sixteen or eight
// bytes at a time: what parsers and checks of short texts run over every byte.
inline size_t FindByteOf(std::string_view text, unsigned char a, unsigned char b, bool high) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: bytes below 0x20 as those whose minimum with
  // 0x1F is themselves, bytes of 0x80 or more as those below 0x20 when read
  // as signed.
  const __m128i controls = _mm_set1_epi8(0x1F), space = _mm_set1_epi8(0x20);
  const __m128i byteA = _mm_set1_epi8(static_cast<char>(a)), byteB = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i low = high ? _mm_cmplt_epi8(w, space) : _mm_cmpeq_epi8(_mm_min_epu8(w, controls), w);
    const __m128i marks = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(w, byteA), _mm_cmpeq_epi8(w, byteB)));
    if (const int mask = _mm_movemask_epi8(marks); mask != 0)
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // The high bit of each byte below n (n at most 0x80) and of each zero
    // byte; a borrow may mark a byte above a marked one, never below, so the
    // lowest mark is exact.
    const auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    const auto zero = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, text.data() + i, 8);
      const uint64_t marks =
          below(w, 0x20) | zero(w ^ (kOnes * a)) | zero(w ^ (kOnes * b)) | (high ? w & kHighs : uint64_t{0});
      if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
    }
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == a || c == b || (high && c >= 0x80)) return i;
  }
  return std::string_view::npos;
}

// Whether `text` holds such a byte: a quick test before a closer look at
// texts that need one.
inline bool HasByteOf(std::string_view text, unsigned char a, unsigned char b, bool high) {
  return FindByteOf(text, a, b, high) != std::string_view::npos;
}

}  // namespace kesu::util
