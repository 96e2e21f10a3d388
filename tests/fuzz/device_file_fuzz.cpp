// The device file of `add device --file` on any document. Property: a device
// that decodes is sent as JSON that decodes back to the same device.
#include "fuzz_support.hpp"
#include "hub/records.hpp"
#include "model/device_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  const auto device = model::DecodeDeviceFile(fuzz::AsText(data, size));
  if (!device) {
    fuzz::Check(!device.error().empty(), "an error without a text");
    return 0;
  }
  const std::string body = hub::EncodeJson(*device);
  const auto sent = hub::DecodeJson<model::DeviceAddObject>(body);
  fuzz::Check(sent.has_value() && hub::EncodeJson(*sent) == body, "the request body does not carry the device");
  return 0;
}
