// Reading the device file of `add device --file`: YAML 1.1 boolean
// spellings, scalars kept as written, and what is refused.

#include "model/device_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesu::model {
namespace {

// Each spelling is given to two fields at once, so the rule is seen to hold for more than enabled
// alone.
TEST(DeviceFile, ReadsYaml11Booleans) {
  const std::vector<std::string> yes = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  const std::vector<std::string> no = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (const auto& spelling : yes) {
    auto device = DecodeDeviceFile("enabled: " + spelling + "\nxip: " + spelling + "\n");
    // Must be an ASSERT, because the lines below dereference the result. The streamed error() is
    // evaluated only if the assertion fails.
    ASSERT_TRUE(device) << spelling << ": " << device.error();
    EXPECT_TRUE(device->Enabled) << spelling;
    EXPECT_TRUE(device->Xip) << spelling;
  }
  for (const auto& spelling : no) {
    auto device = DecodeDeviceFile("enabled: " + spelling + "\naotEnabled: " + spelling + "\n");
    ASSERT_TRUE(device) << spelling << ": " << device.error();
    // A missing key reads as false too, so what shows that the spelling was recognised is the
    // successful decode above.
    EXPECT_FALSE(device->Enabled) << spelling;
    EXPECT_FALSE(device->AotEnabled) << spelling;
  }
}

TEST(DeviceFile, RefusesWhatIsNotABoolean) {
  // Mixed case such as yEs, the digits 1 and 0, and quoted words, which are texts, make the whole
  // document fail and do not fall back to false.
  for (const std::string value : {"yEs", "1", "0", "\"true\"", "'yes'", "[true]", "tru"}) {
    EXPECT_FALSE(DecodeDeviceFile("enabled: " + value + "\n")) << value;
  }
}

TEST(DeviceFile, TakesScalarsAsWrittenAndSkipsOtherKeys) {
  auto device = DecodeDeviceFile(
      "serialNumber: 0042\ndeviceName: 'pump 7'\ncpu: 1.50\ntarget: ~\ndescription:\ntargetAbi: \"null\"\n"
      "DeviceName: ignored\nextra: {a: [1, 2]}\n");
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->SerialNumber, "0042");
  // Keys are matched with their exact case, so the later DeviceName neither overrides this value
  // nor counts as a duplicate.
  EXPECT_EQ(device->DeviceName, "pump 7");
  EXPECT_EQ(device->CPU, "1.50");
  EXPECT_EQ(device->Target, "");
  EXPECT_EQ(device->Description, "");
  EXPECT_EQ(device->TargetABI, "null");
  EXPECT_FALSE(device->Enabled);
}

TEST(DeviceFile, EmptyDocumentIsAnEmptyRecord) {
  for (const std::string document : {"", "\n", "# only a comment\n", "~\n"}) {
    auto device = DecodeDeviceFile(document);
    ASSERT_TRUE(device) << document;
    EXPECT_EQ(device->DeviceName, "");
  }
}

TEST(DeviceFile, RefusesBadShapes) {
  // In order: a list and a bare text at the top level, a mapping where a text belongs, a repeated
  // key, and two documents with an unclosed bracket.
  for (const std::string document : {"- a\n", "just text\n", "deviceName: {a: b}\n", "deviceName: a\ndeviceName: b\n",
                                     "{\"deviceName\": \"a\"", "deviceName: [\n"}) {
    EXPECT_FALSE(DecodeDeviceFile(document)) << document;
  }
}

}  // namespace
}  // namespace kesu::model
