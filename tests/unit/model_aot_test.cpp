// AOT records: reading the configuration file and writing the request body.
#include <gtest/gtest.h>

#include "hub/records.hpp"
#include "model/aot.hpp"

namespace kesu::model {
namespace {

// Plain YAML scalars are converted by kind: 0x1000 becomes 4096 and yes becomes true. Sizes left
// out, as in the second entry, read as 0.
TEST(DecodeAotConfigsTest, ReadsTargetsInFileOrder) {
  auto configs = DecodeAotConfigs(R"(
description: ignored
aotConfigs:
  - cpu: cortex-m4
    target: thumbv7em
    targetAbi: eabi
    xip: yes
    heapSize: 0x1000
    stackSize: 2048
    comment: unknown keys are skipped
  - {cpu: esp32s3, target: xtensa, targetAbi: "", xip: false}
)");
  ASSERT_TRUE(configs) << configs.error();
  ASSERT_EQ(configs->Configs.size(), 2u);
  const AotConfig& first = configs->Configs[0];
  EXPECT_EQ(first.CPU, "cortex-m4");
  EXPECT_EQ(first.Target, "thumbv7em");
  EXPECT_EQ(first.TargeAbi, "eabi");
  EXPECT_TRUE(first.Xip);
  EXPECT_EQ(first.HeapSize, 4096);
  EXPECT_EQ(first.StackSize, 2048);
  const AotConfig& second = configs->Configs[1];
  EXPECT_EQ(second.CPU, "esp32s3");
  EXPECT_EQ(second.TargeAbi, "");
  EXPECT_FALSE(second.Xip);
  EXPECT_EQ(second.HeapSize, 0);
}

TEST(DecodeAotConfigsTest, AcceptsJsonAndEmptyFiles) {
  // JSON goes through the same call as YAML, and keys left out are no error.
  auto json = DecodeAotConfigs(R"({"aotConfigs": [{"cpu": "m33", "target": "thumbv8m", "stackSize": 512}]})");
  ASSERT_TRUE(json) << json.error();
  ASSERT_EQ(json->Configs.size(), 1u);
  EXPECT_EQ(json->Configs[0].StackSize, 512);

  // An empty document, an empty list, a key without a value and a missing key all succeed with no
  // configurations.
  for (const char* empty : {"", "aotConfigs: []", "aotConfigs:", "other: 1"}) {
    auto configs = DecodeAotConfigs(empty);
    ASSERT_TRUE(configs) << empty;
    EXPECT_TRUE(configs->Configs.empty()) << empty;
  }
}

TEST(DecodeAotConfigsTest, RefusesValuesOfTheWrongKind) {
  // One bad value fails the whole document, so the caller gets no partial list. The long integer
  // is about 1e20, beyond the 9.2e18 that 64 signed bits can hold. A repeated key is refused too,
  // where taking either value would hide the conflict.
  for (const char* document : {
           "aotConfigs: [{heapSize: \"4096\"}]",  // quoted: text, not an integer
           "aotConfigs: [{heapSize: 1.5}]",
           "aotConfigs: [{stackSize: 99999999999999999999}]",
           "aotConfigs: [{xip: maybe}]",
           "aotConfigs: [{xip: \"true\"}]",
           "aotConfigs: [{cpu: [a, b]}]",
           "aotConfigs: {cpu: a}",
           "aotConfigs: [{cpu: a, cpu: b}]",
           "aotConfigs: [\n",
           "- just a list",
       }) {
    EXPECT_FALSE(DecodeAotConfigs(document)) << document;
  }
}

TEST(AotRequestTest, KeysInOrderSizesOnlyWhenSet) {
  // The bodies are compared as text because key order is part of the expectation: target comes
  // before cpu although the struct has them the other way round. A size of 0 means unset and is
  // left out, while an empty tag is still written.
  const AotConfig config{"cortex-m4", "thumbv7em", "eabi", false, 0, 0};
  EXPECT_EQ(hub::EncodeJson(MakeAotRequest("myimage", "", config)),
            R"({"image":"myimage","tag":"","target":"thumbv7em","cpu":"cortex-m4","targetAbi":"eabi","xip":false})");

  // -1 is written out, so the test for a set size is "not zero" and not "positive".
  const AotConfig sized{"c", "t", "a", true, 65536, -1};
  EXPECT_EQ(
      hub::EncodeJson(MakeAotRequest("img", "v1", sized)),
      R"({"image":"img","tag":"v1","target":"t","cpu":"c","targetAbi":"a","xip":true,"heapSize":65536,"stackSize":-1})");
}

}  // namespace
}  // namespace kesu::model
