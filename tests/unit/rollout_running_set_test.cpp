// What a device runs before its POST: the answer shapes read as a container
// set, the comparison that leaves a device unchanged, and the body that sends
// a recorded set back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/rollout/running_set.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::rollout {
namespace {

// Checks how a device's current containers are read, compared with the wanted set, and turned into
// a body that restores them. ParseContainerSet reads the hub's answer, SameContainers compares the
// result with the request, and CheckRunningSet combines both with the status, a broken body and
// the force flag. The text it keeps as the previous set is what RestoreBody later rewrites for
// sending. The tests share one wanted set of two containers and build hub answers in memory.
model::ContainerSetRequest wanted(std::vector<model::Container> containers) {
  model::ContainerSetRequest request;
  request.Containers = std::move(containers);
  return request;
}

// The order c1, c2 and the empty environments matter, because the cases below differ from this set
// in one such point at a time.
const model::ContainerSetRequest kWanted = wanted({{"c1", "sensor:1.2", {}}, {"c2", "logger:latest", {}}});

// Leaves bodyError untouched, so the answer counts as completely received; a test for a cut body
// sets that member itself.
net::HttpResponse answer(long status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(RolloutRunningSet, AnswerShapes) {
  const std::string both = R"([{"name":"c1","image_ref":"sensor:1.2"},{"name":"c2","image_ref":"logger:latest"}])";
  struct Case {
    const char* name;
    std::string body;
    // An unreadable body must also have same set to false, since there is no set to compare.
    bool readable;
    bool same;
  };
  const Case cases[] = {
      {"array", both, true, true},
      {"object holding the array", R"({"containers":)" + both + "}", true, true},
      {"members the record does not know are ignored",
       R"({"device":"d","containers":[{"name":"c1","image_ref":"sensor:1.2","state":"running"},)"
       R"({"name":"c2","image_ref":"logger:latest","environment":null}]})",
       true, true},
      {"an empty environment list is no environment",
       R"([{"name":"c1","image_ref":"sensor:1.2","environment":[]},{"name":"c2","image_ref":"logger:latest"}])", true,
       true},
      {"order matters", R"([{"name":"c2","image_ref":"logger:latest"},{"name":"c1","image_ref":"sensor:1.2"}])", true,
       false},
      {"another tag", R"([{"name":"c1","image_ref":"sensor:1.3"},{"name":"c2","image_ref":"logger:latest"}])", true,
       false},
      {"one container fewer", R"([{"name":"c1","image_ref":"sensor:1.2"}])", true, false},
      {"an environment",
       R"([{"name":"c1","image_ref":"sensor:1.2","environment":["A=1"]},)"
       R"({"name":"c2","image_ref":"logger:latest"}])",
       true, false},
      {"empty set", "[]", true, false},
      {"keys are exact", R"([{"Name":"c1","Image_ref":"sensor:1.2"},{"name":"c2","image_ref":"logger:latest"}])", false,
       false},
      {"a member missing", R"([{"name":"c1"},{"name":"c2","image_ref":"logger:latest"}])", false, false},
      {"a number for a name", R"([{"name":1,"image_ref":"x"}])", false, false},
      {"environment not a list of texts", R"([{"name":"c1","image_ref":"x","environment":{"A":"1"}}])", false, false},
      {"containers null: the empty set as the hub writes it", R"({"containers":null})", true, false},
      {"an object without containers", R"({"items":[]})", false, false},
      {"not JSON", "No containers found", false, false},
      {"nested past the readers' bound", std::string(600, '[') + std::string(600, ']'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto running = ParseContainerSet(c.body);
    // ASSERT ends the whole test at the first mismatch, so later rows do not run then.
    ASSERT_EQ(running.has_value(), c.readable);
    if (running) {
      EXPECT_EQ(SameContainers(*running, kWanted), c.same);
    }

    // Status 200 and no force leave the body alone to decide. A body that cannot be read gives
    // unchanged as false, so the device is sent its set and not skipped by mistake.
    auto check = CheckRunningSet(answer(200, c.body), kWanted, false);
    EXPECT_EQ(check.unchanged, c.same);
    // The previous set is kept as the exact text of the answer, with members the record does not
    // know, and is not written anew from the parsed form.
    EXPECT_EQ(check.previous, c.readable ? std::optional<std::string>(c.body) : std::nullopt);
  }
}

TEST(RolloutRunningSet, OnlyAReadableSetLeavesADeviceAlone) {
  const std::string same = R"([{"name":"c1","image_ref":"sensor:1.2"},{"name":"c2","image_ref":"logger:latest"}])";
  // The text is whole and equal to the wanted set, so bodyError is the one thing that can make
  // this answer unusable.
  net::HttpResponse cut = answer(200, same);
  cut.bodyError = "connection reset";
  struct Case {
    const char* name;
    std::expected<net::HttpResponse, std::string> answer;
    bool force;
    bool unchanged;
    // Kept and unchanged are separate results: with force, the device is sent its set although it
    // is the same, yet the previous set is still recorded.
    bool kept;
  };
  const Case cases[] = {
      {"same set", answer(200, same), false, true, true},
      {"--force sends all the same, the set is kept", answer(200, same), true, false, true},
      {"not 200", answer(404, same), false, false, false},
      {"body cut short", cut, false, false, false},
      {"no answer", std::unexpected("connection refused"), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = CheckRunningSet(c.answer, kWanted, c.force);
    EXPECT_EQ(check.unchanged, c.unchanged);
    EXPECT_EQ(check.previous.has_value(), c.kept);
  }
}

TEST(RolloutRunningSet, EmptySetsCompareEqual) {
  for (const char* body : {R"({"containers":[]})", R"({"containers":null})"}) {
    SCOPED_TRACE(body);
    auto running = ParseContainerSet(body);
    ASSERT_TRUE(running);
    // A request whose Containers were never filled in and one given an empty list must both equal
    // either spelling of the empty set; otherwise a cleared device would be sent the same empty
    // set again.
    EXPECT_TRUE(SameContainers(*running, model::ContainerSetRequest{}));
    EXPECT_TRUE(SameContainers(*running, wanted({})));
  }
}

TEST(RolloutRunningSet, RestoreBodyInRecordedOrder) {
  struct Case {
    const char* name;
    std::string previous;
    std::optional<std::string> body;
  };
  // RestoreBody keeps the order of containers and of environment entries, so B=2 stays before A=1.
  // Members such as state are dropped, an empty environment is left out, and an empty set is
  // written as null. In the first row, name comes out before image_ref although it was recorded
  // after it.
  const Case cases[] = {
      {"array, environment kept in order",
       R"([{"state":"up","image_ref":"b:2","name":"z","environment":["B=2","A=1"]},{"name":"a","image_ref":"c:1"}])",
       R"({"containers":[{"name":"z","image_ref":"b:2","environment":["B=2","A=1"]},{"name":"a","image_ref":"c:1"}]})"},
      {"object shape", R"({"containers":[{"name":"c1","image_ref":"sensor:1.2","environment":[]}]})",
       R"({"containers":[{"name":"c1","image_ref":"sensor:1.2"}]})"},
      {"empty set as clear sends it", "[]", R"({"containers":null})"},
      {"empty object shape", R"({"containers":[]})", R"({"containers":null})"},
      {"empty set as the hub writes it", R"({"containers":null})", R"({"containers":null})"},
      {"not a container set", R"({"containers":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is by text, so member order and spacing are part of what is checked. A
    // previous text that is not a container set gives no body at all.
    EXPECT_EQ(RestoreBody(c.previous), c.body);
  }
}

TEST(RolloutRunningSet, ReadRequestUsesTheHubHeaderSetAndEscapesTheDevice) {
  auto request = RunningSetRequest("a/b");
  EXPECT_EQ(request.method, "GET");
  // Without escaping, the slash in the device name would split it into two path segments and
  // address something else.
  EXPECT_EQ(request.path, "/api/devices/a%2Fb/containers");
  EXPECT_EQ(request.headers, hub::kHubHeaderSet);
}

}  // namespace
}  // namespace kesu::cmd::rollout
