// The image definition file (build.yaml) reader on any document.
#include "fuzz_support.hpp"
#include "model/image_definition.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto definition = kesu::model::DecodeImageDefinition(kesu::fuzz::AsText(data, size));
  if (!definition) kesu::fuzz::Check(!definition.error().empty(), "an error without a text");
  return 0;
}
