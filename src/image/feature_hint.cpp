// The decoder refuses a feature it has switched off with the message it
// would give for bytes it does not know: an unexpected opcode (its prefix
// byte and, after a prefix, the number that follows), a value type it does
// not accept (given as a negative number, the type byte read as a signed
// LEB128), or a section or construct of its own. Each row names what marks
// one feature in those messages.
#include "image/feature_hint.hpp"

#include <array>
#include <cstdlib>

namespace kesu::image {

namespace {

struct Feature {
  const char* name;
  const char* without;  // the compilers' flags that build without it; null: none to name
};

constexpr Feature kNonTrapping{"non-trapping float-to-int conversions",
                               "AssemblyScript: --disable nontrapping-f2i; clang: -mno-nontrapping-fptoint"};
constexpr Feature kSimd{"SIMD",
                        "AssemblyScript: --disable simd; clang: -mno-simd128; Rust: -C target-feature=-simd128"};
constexpr Feature kReferenceTypes{"reference types",
                                  "AssemblyScript: --disable reference-types; clang: -mno-reference-types"};
constexpr Feature kTailCalls{"tail calls", "AssemblyScript: --disable tail-calls; clang: -mno-tail-call"};
constexpr Feature kExceptions{"exception handling",
                              "AssemblyScript: --disable exception-handling; clang: -mno-exception-handling"};
constexpr Feature kMultiValue{"multi-value", "AssemblyScript: --disable multi-value; clang: -mno-multivalue"};
constexpr Feature kMutableGlobals{"import of mutable globals",
                                  "AssemblyScript: --disable mutable-globals; clang: -mno-mutable-globals"};
constexpr Feature kMemory64{"64-bit memory", "AssemblyScript: --disable memory64; clang: --target=wasm32"};
constexpr Feature kExtendedConst{"extended constant expressions",
                                 "AssemblyScript: --disable extended-const; clang: -mno-extended-const"};
constexpr Feature kMultiMemory{"multiple memories", nullptr};

std::string line(const Feature& feature) {
  const std::string uses = std::string("The module uses ") + feature.name + ", which devices do not run: ";
  if (feature.without == nullptr) return uses + "build it without them.";
  return uses + "build it without (" + feature.without + ").";
}

// The feature of an opcode the decoder does not expect: `prefix` alone, or a
// prefix byte and the number after it.
const Feature* opcodeFeature(unsigned prefix, std::optional<unsigned> code) {
  switch (prefix) {
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x18:
    case 0x19:  // try, catch, throw, rethrow, delegate, catch_all
      return &kExceptions;
    case 0x12:
    case 0x13:  // return_call, return_call_indirect
      return &kTailCalls;
    case 0x1c:
    case 0x25:
    case 0x26:
    case 0xd0:
    case 0xd1:
    case 0xd2:  // typed select, table.get/set, ref.*
      return &kReferenceTypes;
    case 0xfd:
      return &kSimd;
    case 0xfc:
      if (!code) return nullptr;
      if (*code <= 0x07) return &kNonTrapping;                      // i32.trunc_sat_f32_s ...
      if (*code >= 0x0f && *code <= 0x11) return &kReferenceTypes;  // table.grow, table.size, table.fill
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<std::string> FeatureHint(std::string_view message) {
  const Feature* feature = nullptr;
  if (constexpr std::string_view kOpcode = "unexpected opcode: "; message.starts_with(kOpcode)) {
    const std::string rest(message.substr(kOpcode.size()));
    char* end = nullptr;
    const unsigned long prefix = std::strtoul(rest.c_str(), &end, 16);
    std::optional<unsigned> code;
    if (*end == ' ') code = static_cast<unsigned>(std::strtoul(end + 1, nullptr, 16));
    feature = opcodeFeature(static_cast<unsigned>(prefix), code);
  } else if (message.find("(got -0x11)") != std::string_view::npos ||
             message.find("(got -0x10)") != std::string_view::npos) {  // externref, funcref
    feature = &kReferenceTypes;
  } else if (message.find("(got -0x5)") != std::string_view::npos) {  // v128
    feature = &kSimd;
  } else if (message.find("multi-value") != std::string_view::npos ||
             message.starts_with("expected valid block signature type")) {
    feature = &kMultiValue;
  } else if (message.starts_with("mutable globals cannot be")) {
    feature = &kMutableGlobals;
  } else if (message.starts_with("memory64 not allowed")) {
    feature = &kMemory64;
  } else if (message.find("instruction not valid in initializer expression: i") != std::string_view::npos &&
             (message.ends_with(".add") || message.ends_with(".sub") || message.ends_with(".mul"))) {
    feature = &kExtendedConst;
  } else if (message.starts_with("only one memory block allowed")) {
    feature = &kMultiMemory;
  } else if (message == "invalid section code: 13") {  // the tag section
    feature = &kExceptions;
  }
  if (feature == nullptr) return std::nullopt;
  return line(*feature);
}

}  // namespace kesu::image
