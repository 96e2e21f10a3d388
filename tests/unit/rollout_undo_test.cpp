// What an undo sends, read from a rollout's journal, and the safety settings
// and undo bodies a journal keeps for resume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/rollout/journal.hpp"
#include "cmd/rollout/safety.hpp"

namespace kesu::cmd::rollout {
namespace {

// Checks which devices an undo sends back to their earlier containers, and that a journal keeps
// what a resumption needs. SelectUndo goes by how each device ended: those whose set was accepted
// are sent their recorded set, or listed as unknown if that set is missing or unreadable. The
// second test passes a plan and one device line through PlanJson, DeviceJson and ParseJournal in
// memory, then checks the options, the bodies and the devices left to do.
TEST(RolloutUndo, SendsBackOnlyWhatTheRolloutReplaced) {
  const std::string before = R"([{"name":"old","image_ref":"sensor:1.0"}])";
  struct Case {
    const char* name;
    std::optional<DeviceEnd> end;
    // Left devices appear in neither list of the selection, Sent ones in devices, and Unknown ones
    // in unknown.
    enum { Left, Sent, Unknown } outcome;
  };
  // The result alone does not decide. A failed device with status 201 took the new set before its
  // health gate failed, so it is sent back; a failed one with status 500 still runs its old set
  // and is left.
  const Case cases[] = {
      {"ok with its previous set", DeviceEnd{.result = Result::Ok, .status = 201, .previous = before}, Case::Sent},
      {"ok, previous set unreadable", DeviceEnd{.result = Result::Ok, .status = 201, .previous = "null"},
       Case::Unknown},
      {"ok, nothing recorded", DeviceEnd{.result = Result::Ok, .status = 201}, Case::Unknown},
      {"failed its health gate after the set was accepted",
       DeviceEnd{.result = Result::Failed, .status = 201, .health = "failed", .previous = before}, Case::Sent},
      {"refused by the hub", DeviceEnd{.result = Result::Failed, .status = 500, .previous = before}, Case::Left},
      {"unchanged", DeviceEnd{.result = Result::Unchanged, .status = 200, .previous = before}, Case::Left},
      {"not started", DeviceEnd{.result = Result::NotStarted}, Case::Left},
      {"never reached", std::nullopt, Case::Left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalState journal;
    journal.plan.devices = {{"d1", "pump", 3}};
    // The entries stand in the order of plan.devices, and an empty entry means that no line was
    // recorded for that device.
    journal.devices = {c.end};
    const UndoSelection selection = SelectUndo(journal);
    EXPECT_EQ(selection.devices.size(), c.outcome == Case::Sent ? 1u : 0u);
    EXPECT_EQ(selection.unknown.size(), c.outcome == Case::Unknown ? 1u : 0u);
    if (c.outcome == Case::Sent) {
      EXPECT_EQ(selection.devices[0].body, R"({"containers":[{"name":"old","image_ref":"sensor:1.0"}]})");
      // The device was in wave 3 of the original rollout, but the selection numbers waves afresh
      // and does not carry the old number over.
      EXPECT_EQ(selection.devices[0].wave, 1);
      EXPECT_EQ(selection.devices[0].name, "pump");
    }
  }
}

TEST(RolloutUndo, JournalKeepsTheGateTheForceAndEachDevicesBody) {
  Plan plan;
  plan.id = "20270101T000000Z-0001";
  plan.target = {Target::Kind::Undo, "20261231T000000Z-abcd", ""};
  plan.body = R"({"containers":null})";
  plan.options.watch = std::chrono::seconds(90);
  plan.options.watchText = "90s";
  plan.options.failOn = {"panic", "out of (memory|disk)"};
  plan.options.requireLogs = true;
  plan.options.force = true;
  // The first device has a body of its own; the second has an empty one, for which BodyOf falls
  // back to the body of the plan.
  plan.devices = {{"d1", "", 1, R"({"containers":[{"name":"a","image_ref":"b:1"}]})"}, {"d2", "", 1, ""}};
  DeviceEnd unchanged{.index = 1, .result = Result::Unchanged, .status = 200, .previous = "[]"};
  // The plan line has to come first, and the newline is added here because the JSON functions
  // return a line without one.
  auto journal = ParseJournal(PlanJson(plan) + "\n" + DeviceJson(plan, unchanged) + "\n");
  ASSERT_TRUE(journal) << journal.error();
  const Options& options = journal->plan.options;
  EXPECT_EQ(options.watch, std::chrono::seconds(90));
  EXPECT_EQ(options.watchText, "90s");
  EXPECT_EQ(options.failOn, plan.options.failOn);
  EXPECT_TRUE(options.requireLogs);
  EXPECT_TRUE(options.force);
  EXPECT_EQ(TargetText(journal->plan.target), "undo of 20261231T000000Z-abcd");
  EXPECT_EQ(journal->plan.devices[0].body, plan.devices[0].body);
  EXPECT_EQ(journal->plan.devices[1].body, "");
  EXPECT_EQ(BodyOf(journal->plan, journal->plan.devices[1]), R"({"containers":null})");
  // An unchanged device is settled: a resumption does not send it.
  EXPECT_EQ(Unsettled(*journal), std::vector<size_t>{0});
  EXPECT_EQ(CountResults(*journal).unchanged, 1u);
}

}  // namespace
}  // namespace kesu::cmd::rollout
