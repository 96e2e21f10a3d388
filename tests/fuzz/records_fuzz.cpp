// Decoding of every record family the program reads from the hub and the
// identity provider. The first byte picks the family, the rest is the body.
// Property: what decodes encodes to JSON that decodes to the same record
// (the encoding of the second decoding equals the first).
#include "cmd/login/records.hpp"
#include "fuzz_support.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"
#include "model/hub_records.hpp"

namespace {

template <class T>
void roundTrip(std::string_view body) {
  using namespace kesu;
  const auto decoded = hub::DecodeJson<T>(body);
  if (!decoded) return;
  const std::string encoded = hub::EncodeJson(*decoded);
  fuzz::Check(hub::ValidateJson(encoded).has_value(), "encoding is not valid JSON");
  const auto again = hub::DecodeJson<T>(encoded);
  fuzz::Check(again.has_value(), "an encoded record does not decode");
  fuzz::Check(hub::EncodeJson(*again) == encoded, "a record changes on its way through JSON");
}

using Decoder = void (*)(std::string_view);

constexpr Decoder kFamilies[] = {
    roundTrip<kesu::model::DeviceDetails>,
    roundTrip<kesu::model::DeviceAddResponse>,
    roundTrip<kesu::model::GroupObject>,
    roundTrip<std::vector<kesu::model::AccountDetails>>,
    roundTrip<std::vector<kesu::model::TenantDetails>>,
    roundTrip<std::vector<std::string>>,
    roundTrip<kesu::cmd::login::TokenResponse>,
    roundTrip<kesu::cmd::login::tokenErrorResponse>,
    roundTrip<kesu::cmd::login::deviceCodeResponse>,
    roundTrip<kesu::cmd::login::envConfig>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kFamilies[data[0] % std::size(kFamilies)](kesu::fuzz::AsText(data + 1, size - 1));
  return 0;
}
