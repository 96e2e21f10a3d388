// The AOT configuration file reader on any document. Property: every target
// read makes a request body that is valid JSON.
#include "fuzz_support.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"
#include "model/aot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const auto configs = model::DecodeAotConfigs(fuzz::AsText(data, size));
  if (!configs) {
    fuzz::Check(!configs.error().empty(), "an error without a text");
    return 0;
  }
  for (const auto& config : configs->Configs) {
    const std::string body = hub::EncodeJson(model::MakeAotRequest("image", "tag", config));
    fuzz::Check(hub::ValidateJson(body).has_value(), "an AOT request body is not JSON");
  }
  return 0;
}
