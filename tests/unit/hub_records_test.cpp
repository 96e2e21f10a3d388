// The hub records on the wire: keys, field order, omission, and decoding.
#include "model/hub_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "hub/records.hpp"

namespace kesu::hub {
namespace {

using namespace kesu::model;

// A result that decoded by mistake gives a fixed text instead of an error, so the comparison fails
// with a readable message and the missing error is not accessed.
template <class T>
std::string errorOf(const std::expected<T, std::string>& result) {
  return result ? std::string("decoded without error") : result.error();
}

// The records are filled by position, so the braces follow the member order, and the whole text is
// compared, which pins the order of the keys too. Empty texts and false are written out, unlike in
// DeviceUpdate, where an unset field is left out.
TEST(EncodeJson, AlwaysPresentFieldsInTableOrder) {
  EXPECT_EQ(
      EncodeJson(AccountCreate{"Acme", "d", "s", "c", "st", "z", "co", "p"}),
      R"({"Name":"Acme","Description":"d","Street":"s","City":"c","State":"st","Zip":"z","Country":"co","Phone":"p"})");
  EXPECT_EQ(EncodeJson(TenantAddObject{"t1", ""}), R"({"tenantName":"t1","description":""})");
  EXPECT_EQ(EncodeJson(UserAddObject{"auth0|u", ""}), R"({"userId":"auth0|u","accessLevel":""})");
  EXPECT_EQ(EncodeJson(UserSignup{"a@b.c", "A", "B", "", false}),
            R"({"email":"a@b.c","firstName":"A","lastName":"B","phone":"","signuponly":false})");
  EXPECT_EQ(EncodeJson(DeviceAddObject{"sn", "pump", "arm", "thumbv7", "", false, "eabi", true, false}),
            R"({"serialNumber":"sn","deviceName":"pump","cpu":"arm","target":"thumbv7","description":"",)"
            R"("enabled":false,"targetAbi":"eabi","aotEnabled":true,"xip":false})");
  EXPECT_EQ(EncodeJson(Permission{"env", "vrim_timer_create"}), R"({"name":"env","function":"vrim_timer_create"})");
}

// Being set decides, not the value: `Enabled = false` is written because it is a change the caller
// asked for. Were false treated as unset, a device could not be disabled through an update.
TEST(EncodeJson, DeviceUpdateCarriesOnlyWhatIsSet) {
  DeviceUpdate nameOnly;
  nameOnly.DeviceName = "pump-2";
  EXPECT_EQ(EncodeJson(nameOnly), R"({"DeviceName":"pump-2"})");

  DeviceUpdate disabled;
  disabled.Enabled = false;
  EXPECT_EQ(EncodeJson(disabled), R"({"enabled":false})");

  EXPECT_EQ(EncodeJson(DeviceUpdate{}), "{}");

  // All twelve fields are set, which shows the full key order. The keys do not share one style:
  // `device_id`, `DeviceName` and `tenantId` are each written in their own spelling.
  DeviceUpdate all{"id", "n", "tid", "tn", "sn", "cpu", "tg", true, "d", "abi", false, true};
  EXPECT_EQ(EncodeJson(all),
            R"({"device_id":"id","DeviceName":"n","tenantId":"tid","tenantName":"tn","serialNumber":"sn","cpu":"cpu",)"
            R"("target":"tg","enabled":true,"description":"d","targetAbi":"abi","aotEnabled":false,"xip":true})");
}

TEST(EncodeJson, ContainerSets) {
  // An empty environment is left out entirely, whereas the list of containers below is written in
  // each state: null when unset and [] when set but empty.
  EXPECT_EQ(EncodeJson(Container{"c1", "img:latest", {}}), R"({"name":"c1","image_ref":"img:latest"})");
  EXPECT_EQ(EncodeJson(Container{"c1", "img:1", {"A=1", "B=2"}}),
            R"({"name":"c1","image_ref":"img:1","environment":["A=1","B=2"]})");

  EXPECT_EQ(EncodeJson(ContainerSetRequest{}), R"({"containers":null})");
  // Two containers with the same name are both kept, in the order given; encoding does not merge
  // them.
  ContainerSetRequest two{std::vector<Container>{{"c1", "sensor:1.2", {}}, {"c1", "logger:latest", {}}}};
  EXPECT_EQ(EncodeJson(two),
            R"({"containers":[{"name":"c1","image_ref":"sensor:1.2"},{"name":"c1","image_ref":"logger:latest"}]})");
  EXPECT_EQ(EncodeJson(ContainerSetRequest{std::vector<Container>{}}), R"({"containers":[]})");
}

TEST(EncodeJson, TextIsEscapedAndAlwaysValid) {
  EXPECT_EQ(EncodeJson(TenantAddObject{"a\"b\\c", std::string("line\n\ttab\x01", 10)}),
            R"({"tenantName":"a\"b\\c","description":"line\n\ttab\u0001"})");
  // Valid UTF-8 is kept; a stray byte becomes U+FFFD.
  EXPECT_EQ(EncodeJson(TenantAddObject{"caf\xc3\xa9", "x\xffy"}),
            "{\"tenantName\":\"caf\xc3\xa9\",\"description\":\"x\xef\xbf\xbdy\"}");
}

TEST(EncodeJson, FreeFormMapAndInteger) {
  // Properties that were not set are written as null, and the negative index shows that the
  // integer is signed.
  GroupObject group;
  group.Name = "g";
  group.Index = -3;
  EXPECT_EQ(EncodeJson(group),
            R"({"name":"g","id":"","description":"","properties":null,"tenantName":"","tenantId":"","index":-3})");
  group.Properties = nlohmann::json::parse(R"({"b":[1,{"c":null}],"a":"x"})");
  // The members come out sorted, `a` before `b` although `b` was parsed first, because
  // nlohmann::json keeps objects in key order. Array order and the nested null are unchanged.
  EXPECT_NE(EncodeJson(group).find(R"("properties":{"a":"x","b":[1,{"c":null}]})"), std::string::npos);
}

// The keys on the wire differ from the member names: `DeviceUUID` fills Id and `organizationName`
// fills AccountName. Unknown keys such as `extra` are skipped, whatever type they have.
TEST(DecodeJson, DeviceDetailsKeysMatchIgnoringCase) {
  auto device = DecodeJson<DeviceDetails>(
      R"({"deviceUUID":"d-1","deviceName":"pump","TENANTID":"t","organizationName":"Acme","extra":{"x":[1]},"n":5})");
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->Id, "d-1");
  EXPECT_EQ(device->Name, "pump");
  EXPECT_EQ(device->TenantId, "t");
  EXPECT_EQ(device->AccountName, "Acme");
  EXPECT_EQ(device->AccountID, "");

  // A null value leaves its field empty, just as a missing key does, and is not reported as a
  // wrong type.
  auto missing = DecodeJson<DeviceDetails>(R"({"DeviceName":"pump","serialNumber":null})");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->Id, "");
  EXPECT_EQ(missing->SerialNumber, "");
  EXPECT_EQ(missing->Name, "pump");
}

TEST(DecodeJson, GroupKeepsNestedProperties) {
  auto group = DecodeJson<GroupObject>(
      R"({"name":"g","id":"g-1","properties":{"site":{"floor":2,"rooms":["a","b"]},"on":true},"index":7})");
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(group->Id, "g-1");
  EXPECT_EQ(group->Index, 7);
  // The map keeps its JSON types, so the number, the text and the boolean compare as themselves.
  EXPECT_EQ(group->Properties["site"]["rooms"][1], "b");
  EXPECT_EQ(group->Properties["site"]["floor"], 2);
  EXPECT_EQ(group->Properties["on"], true);
}

TEST(DecodeJson, OptionalBooleansAndNestedLists) {
  auto update = DecodeJson<DeviceUpdate>(R"({"enabled":false,"Xip":true})");
  ASSERT_TRUE(update) << update.error();
  // Comparing with a full optional checks both presence and value. A plain EXPECT_FALSE on the
  // optional would ask only whether it is empty, and so mix up a received false with a missing
  // key.
  EXPECT_EQ(update->Enabled, std::optional<bool>(false));
  EXPECT_EQ(update->Xip, std::optional<bool>(true));
  EXPECT_EQ(update->AotEnabled, std::nullopt);

  auto set = DecodeJson<ContainerSetRequest>(
      R"({"containers":[{"name":"c1","image_ref":"i:1","environment":["A=1"]},{"name":"c2"}]})");
  ASSERT_TRUE(set) << set.error();
  // The list is itself optional, so its presence must be asserted before it is dereferenced below.
  // The second container lacks `image_ref` and `environment`, which is no error.
  ASSERT_TRUE(set->Containers);
  ASSERT_EQ(set->Containers->size(), 2u);
  EXPECT_EQ((*set->Containers)[0].Environment, std::vector<std::string>{"A=1"});
  EXPECT_EQ((*set->Containers)[1].Name, "c2");
  // A null list decodes to an unset one, matching the null that the encoder writes for it.
  EXPECT_FALSE(DecodeJson<ContainerSetRequest>(R"({"containers":null})").value().Containers);
}

TEST(DecodeJson, Lists) {
  // An empty array is a success with no elements, not an error.
  auto none = DecodeJson<std::vector<AccountDetails>>("[]");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // The second tenant shows the defaults within a list: without `userHasAccess` the flag is false,
  // and nothing carries over from the record before it.
  auto tenants = DecodeJson<std::vector<TenantDetails>>(
      R"([{"id":"t1","name":"one","accountId":"a","accountName":"Acme","userHasAccess":true},{"Name":"two"}])");
  ASSERT_TRUE(tenants) << tenants.error();
  ASSERT_EQ(tenants->size(), 2u);
  EXPECT_EQ((*tenants)[0].Id, "t1");
  EXPECT_TRUE((*tenants)[0].UserHasAccess);
  EXPECT_EQ((*tenants)[1].Name, "two");
  EXPECT_FALSE((*tenants)[1].UserHasAccess);

  auto names = DecodeJson<std::vector<std::string>>(R"(["repo-a","repo-b"])");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"repo-a", "repo-b"}));
}

TEST(DecodeJson, ErrorsForWrongTypesAndInvalidJson) {
  // Messages name the record, the key as the field table spells it, and the expected type.
  // 9223372036854775808 is 2^63, one more than int64 can hold, so it is refused like the fraction
  // 1.5. A wrong element is reported under its list, hence `containers of type object` for the 5.
  // The last two inputs are not JSON at all and give the syntax error instead.
  const std::pair<std::string, std::string> cases[] = {
      {errorOf(DecodeJson<DeviceDetails>(R"({"DeviceUUID":5})")),
       "cannot unmarshal number into DeviceDetails.DeviceUUID of type string"},
      {errorOf(DecodeJson<TenantDetails>(R"({"userHasAccess":"true"})")),
       "cannot unmarshal string into TenantDetails.userHasAccess of type bool"},
      {errorOf(DecodeJson<GroupObject>(R"({"index":1.5})")),
       "cannot unmarshal number into GroupObject.index of type int64"},
      {errorOf(DecodeJson<GroupObject>(R"({"index":9223372036854775808})")),
       "cannot unmarshal number into GroupObject.index of type int64"},
      {errorOf(DecodeJson<GroupObject>(R"({"properties":[1]})")),
       "cannot unmarshal array into GroupObject.properties of type object"},
      {errorOf(DecodeJson<Container>(R"({"environment":{"A":"1"}})")),
       "cannot unmarshal object into Container.environment of type array"},
      {errorOf(DecodeJson<ContainerSetRequest>(R"({"containers":[5]})")),
       "cannot unmarshal number into ContainerSetRequest.containers of type object"},
      {errorOf(DecodeJson<DeviceDetails>(R"([{"DeviceUUID":"d"}])")),
       "cannot unmarshal array into DeviceDetails of type object"},
      {errorOf(DecodeJson<std::vector<AccountDetails>>(R"({"AccountUUID":"a"})")),
       "cannot unmarshal object into list of type array"},
      {errorOf(DecodeJson<DeviceDetails>("Device not found")), "invalid character 'D' looking for beginning of value"},
      {errorOf(DecodeJson<DeviceDetails>("")), "unexpected end of JSON input"},
  };
  // The errors were already turned into text while the table was built, so only a comparison is
  // left.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Only the values of known keys are converted: what the program does not
// read cannot make a record undecodable, however odd it is.
TEST(DecodeJson, UnreadMembersDoNotDecide) {
  const std::string unread[] = {
      R"(1e400)",
      R"(-1e400)",
      R"(123456789012345678901234567890)",
      R"("\ud800")",
      "\"\xff\xfe\"",
      R"({"deep":[[[[{"x":1e999}]]]]})",
      R"([1e400,{"a":"\udc00"}])",
  };
  for (const auto& value : unread) {
    // The odd value stands between two known keys, so the reader has to find its exact end to
    // reach `DeviceName` after it.
    auto device = DecodeJson<DeviceDetails>(R"({"DeviceUUID":"D1","lastSeen":)" + value + R"(,"DeviceName":"pump"})");
    ASSERT_TRUE(device) << value << ": " << device.error();
    EXPECT_EQ(device->Id, "D1");
    EXPECT_EQ(device->Name, "pump");
    auto list = DecodeJson<std::vector<TenantDetails>>(R"([{"id":"t1","extra":)" + value + R"(}])");
    ASSERT_TRUE(list) << value << ": " << list.error();
    EXPECT_EQ(list->at(0).Id, "t1");
  }
  // A value that is read still has to fit its field.
  EXPECT_EQ(errorOf(DecodeJson<GroupObject>(R"({"index":1e400})")),
            "cannot unmarshal number into GroupObject.index of type int64");
  // The same values are refused where they are wanted: a lone surrogate in a text field, and an
  // oversized number anywhere in `properties`, since that map is converted as a whole.
  EXPECT_FALSE(DecodeJson<DeviceDetails>(R"({"DeviceUUID":"\ud800"})"));
  EXPECT_FALSE(DecodeJson<GroupObject>(R"({"properties":{"x":1e400}})"));
}

TEST(DecodeJson, EscapedKeysAndTextsAreDecoded) {
  auto device = DecodeJson<DeviceDetails>(R"({"Device\u0055UID":"caf\u00e9 \"1\"","devicename":"a\/b","cpu":""})");
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->Id, "caf\xc3\xa9 \"1\"");
  EXPECT_EQ(device->Name, "a/b");
}

TEST(DecodeJson, NestingIsBoundedForRecordsAndTheirMaps) {
  // Builds `levels` objects around the number 1: nested(2) gives {"k":{"k":1}}. Each level adds
  // six characters, which makes nested(511) 3067 long.
  const auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"k":)";
    text += "1";
    for (int i = 0; i < levels; ++i) text += "}";
    return text;
  };
  // The group's own object is one level; 511 more fit in its properties.
  auto fits = DecodeJson<GroupObject>(R"({"name":"g","properties":)" + nested(511) + "}");
  ASSERT_TRUE(fits) << fits.error();
  // The input has no spaces and dump() writes none, so equal sizes show that no level was lost.
  EXPECT_EQ(fits->Properties.dump().size(), nested(511).size());
  auto tooDeep = DecodeJson<GroupObject>(R"({"name":"g","properties":)" + nested(9990) + "}");
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error(), "invalid character '{' exceeded max depth");
  // Unread members are checked for nesting too.
  EXPECT_FALSE(DecodeJson<DeviceDetails>(R"({"x":)" + std::string(600, '[') + std::string(600, ']') + "}"));
}

// A body of null counts as a record with empty fields or as a list without elements. White space
// around it changes nothing.
TEST(DecodeJson, NullBodyGivesEmptyValues) {
  auto device = DecodeJson<DeviceDetails>("null");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Id, "");
  auto list = DecodeJson<std::vector<AccountDetails>>(" null ");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(Permission, EqualityAndHashUseBothFields) {
  // Each of the two refused lookups below shares one field with one entry and the other field with
  // the other, so an equality that looked at a single field would wrongly find them.
  std::unordered_set<Permission> table{{"env", "vrim_timer_create"}, {"wasi_snapshot_preview1", "sock_open"}};
  EXPECT_TRUE(table.contains(Permission{"env", "vrim_timer_create"}));
  EXPECT_FALSE(table.contains(Permission{"env", "sock_open"}));
  EXPECT_FALSE(table.contains(Permission{"wasi_snapshot_preview1", "vrim_timer_create"}));
  EXPECT_EQ((Permission{"a", "b"}), (Permission{"a", "b"}));
  // The fields are compared by position, so the same two texts swapped make a different
  // permission.
  EXPECT_NE((Permission{"a", "b"}), (Permission{"b", "a"}));
}

}  // namespace
}  // namespace kesu::hub
