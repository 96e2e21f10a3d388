// The WebAssembly module check with the device feature set. Properties: its
// verdict equals that of WABT's reference validation (what wasm-validate does:
// read the module into WABT's tree, names included, then validate the tree)
// with the same features over the same bytes, except for three malformed
// modules that this WABT release accepts; and bodies checked on several
// threads, whether or not their shares are cut and handed over, give the
// same verdict and the same first error as one pass; and the fast body
// checker proves a module only when WABT's full check accepts it, with the
// same imports and exports as the decoder alone.
#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/error.h>
#include <wabt/feature.h>
#include <wabt/ir.h>
#include <wabt/validator.h>

#include <utility>

#include "fuzz_support.hpp"
#include "image/wasm_module.hpp"

namespace {

// Bulk memory, sign extension and threads, nothing else.
wabt::Features deviceFeatures() {
  wabt::Features features;
#define WABT_FEATURE(variable, flag, default_, help) features.disable_##variable();
#include <wabt/feature.def>
#undef WABT_FEATURE
  features.enable_bulk_memory();
  features.enable_sign_extension();
  features.enable_threads();
  return features;
}

bool referenceAccepts(std::string_view bytes) {
  const wabt::Features features = deviceFeatures();
  wabt::ReadBinaryOptions options(features, nullptr, /*read_debug_names=*/true, /*stop_on_first_error=*/true,
                                  /*fail_on_custom_section_error=*/true);
  wabt::Errors errors;
  wabt::Module module;
  if (wabt::Failed(wabt::ReadBinaryIr("module.wasm", bytes.data(), bytes.size(), options, &errors, &module))) {
    return false;
  }
  return wabt::Succeeded(wabt::ValidateModule(&module, &errors, wabt::ValidateOptions(features)));
}

// Malformed modules that WABT 1.0.32 accepts and later releases refuse: a
// constant expression that ends with its section instead of its `end`, a
// DataCount section announcing segments without a data section, and an
// offset expression of nothing.
bool strictlyRefused(const std::string& error) {
  return error.find("constant expression without its end") != std::string::npos ||
         error.find("without a data section") != std::string::npos ||
         (error.find("in initializer expression, expected [") != std::string::npos &&
          error.find("] but got []") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const std::string_view bytes = fuzz::AsText(data, size);
  const auto decoded = image::DecodeWasmModule(bytes);
  if (!decoded) fuzz::Check(!decoded.error().empty(), "a rejection without a text");
  const bool reference = referenceAccepts(bytes);
  if (decoded.has_value() && !reference) fuzz::Fail("accepted a module that WABT's validation rejects");
  if (!decoded.has_value() && reference && !strictlyRefused(decoded.error())) {
    fuzz::Fail("rejected a module that WABT's validation accepts");
  }
  const auto decoderAlone = image::DecodeWasmModule(bytes, 1, false, /*fastBodies=*/false);
  fuzz::Check(decoderAlone.has_value() == decoded.has_value(), "the fast body checker changed the verdict");
  if (!decoded) fuzz::Check(decoderAlone.error() == decoded.error(), "the fast body checker changed the error");
  image::Buffer copy(bytes.size());
  copy.Append(bytes);
  if (const auto proven = image::DecodeProvenValid(image::ModuleBytes::Prepare(std::move(copy)))) {
    if (!decoderAlone || !reference) fuzz::Fail("the fast body checker proved a module that WABT refuses");
    fuzz::Check(proven->Imports.size() == decoderAlone->Imports.size() &&
                    proven->Exports.size() == decoderAlone->Exports.size(),
                "the fast body checker's imports or exports differ");
  }
  for (const auto& [threads, split] : {std::pair{2u, false}, std::pair{3u, true}}) {
    const auto parallel = image::DecodeWasmModule(bytes, threads, split);
    fuzz::Check(parallel.has_value() == decoded.has_value(), "threads changed the verdict");
    if (!parallel) fuzz::Check(parallel.error() == decoded.error(), "threads changed the first error");
  }
  return 0;
}
