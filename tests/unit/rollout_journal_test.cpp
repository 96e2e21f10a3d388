// The rollout journal: the plan read back as written (the body byte for
// byte), the files' modes, one writer at a time, a line cut short by a crash,
// and the states derived from the lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cmd/rollout/journal.hpp"
#include "support/temp_dir.hpp"

namespace kesu::cmd::rollout {
namespace {

// Checks that a rollout journal written to disk can be read back and gives the right state of the
// rollout. The fixture points XDG_STATE_HOME at a temporary directory and prepares one plan of
// three devices. Tests write lines through JournalWriter, then ReadJournal turns the file into a
// JournalState from which the state text, the counts and the unsettled devices are derived.
// Writers sit in inner blocks so that they are closed before the file is read or continued.
class RolloutJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the setenv that follows may invalidate the pointer
    // getenv returned.
    const char* old = std::getenv("XDG_STATE_HOME");
    // An unset variable is kept apart from an empty one, so TearDown can remove it again instead
    // of leaving it set to nothing.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_STATE_HOME", dir_.Path().c_str(), 1);
    plan.id = "20260101T000000Z-0001";
    plan.started = "2026-01-01T00:00:00Z";
    plan.environment = "production";
    plan.tenant = "acme";
    plan.tenantId = "T1";
    plan.serverUrl = "https://hub.example.com";
    plan.target = {Target::Kind::Group, "G1", "pump"};
    plan.body = R"({"containers":[{"name":"c1","image_ref":"img:1.0"}]})";
    // With three devices, the canary takes one, 50% of the other two is one more and 100% adds the
    // last, which matches waves 1, 2 and 3 set by hand below.
    plan.options = {.canary = 1,
                    .waves = {50, 100},
                    .maxFailures = {10, true},
                    .pause = std::chrono::seconds(30),
                    .parallel = 4,
                    .retries = 3};
    // The names cover what JSON has to carry unharmed: embedded quotes, an empty text and a
    // two-byte UTF-8 character.
    plan.devices = {{"d1", "pump \"one\"", 1}, {"d2", "", 2}, {"d3", "caf\xc3\xa9", 3}};
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  std::string Text() const {
    std::ifstream in(JournalPath(plan.id));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  std::optional<std::string> saved_;
  Plan plan;
};

TEST_F(RolloutJournal, PlanReadsBackAsWritten) {
  {
    auto writer = JournalWriter::Create(plan);
    ASSERT_TRUE(writer) << writer.error();
  }
  auto state = ReadJournal(JournalPath(plan.id));
  ASSERT_TRUE(state) << state.error();
  const Plan& read = state->plan;
  EXPECT_EQ(read.body, plan.body);
  EXPECT_EQ(read.environment, "production");
  EXPECT_EQ(read.tenant, "acme");
  EXPECT_EQ(read.tenantId, "T1");
  EXPECT_EQ(read.serverUrl, plan.serverUrl);
  EXPECT_EQ(read.target.filter, "pump");
  EXPECT_EQ(TargetText(read.target), "group G1");
  EXPECT_EQ(read.options.waves, plan.options.waves);
  EXPECT_EQ(read.options.maxFailures.value, 10);
  EXPECT_TRUE(read.options.maxFailures.percent);
  EXPECT_EQ(read.options.pause, std::chrono::seconds(30));
  EXPECT_EQ(read.options.parallel, 4);
  EXPECT_EQ(read.options.retries, 3);
  ASSERT_EQ(read.devices.size(), 3u);
  EXPECT_EQ(read.devices[0].name, "pump \"one\"");
  EXPECT_EQ(read.devices[2].name, "caf\xc3\xa9");
  EXPECT_EQ(read.devices[2].wave, 3);
  // The journal has no end line yet, and from the file alone a rollout still at work looks the
  // same as one that was killed.
  EXPECT_EQ(StateText(*state), "running or killed");
  EXPECT_EQ(Unsettled(*state).size(), 3u);
  // The word must appear nowhere in the raw file, neither as a member name nor as a value.
  EXPECT_EQ(Text().find("token"), std::string::npos);
}

TEST_F(RolloutJournal, FolderAndFileAreTheOwnersAlone) {
  // The folder is made beforehand with wider rights, so Create has to tighten an existing folder
  // and not merely make a new one with the right mode.
  std::filesystem::create_directories(JournalFolder());
  ::chmod(JournalFolder().c_str(), 0755);
  ASSERT_TRUE(JournalWriter::Create(plan));
  struct stat info {};
  ASSERT_EQ(::stat(JournalFolder().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(JournalPath(plan.id).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(JournalPath(plan.id), dir_.Path() / "kesu" / "rollouts" / (plan.id + ".jsonl"));
}

TEST_F(RolloutJournal, OneWriterAtATimeAndNoSecondCreate) {
  auto writer = JournalWriter::Create(plan);
  ASSERT_TRUE(writer);
  // The first writer is still alive here; were it closed, Continue would be expected to succeed,
  // as the later tests show.
  auto second = JournalWriter::Continue(plan.id);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("in use by another kesu process"), std::string::npos);
  EXPECT_FALSE(JournalWriter::Create(plan));  // an identifier is never reused
}

TEST_F(RolloutJournal, LatestLinePerDeviceAndOptionalFieldsKept) {
  {
    auto writer = JournalWriter::Create(plan);
    ASSERT_TRUE(writer);
    // Device indexes count from 0 while waves count from 1. Device 2 gets no line at all, which
    // the counts below rely on.
    ASSERT_TRUE(writer->Write(
        {DeviceJson(plan, {.index = 0,
                           .result = Result::Ok,
                           .status = 201,
                           .attempts = 1,
                           .health = "passed",
                           .previous = R"({"containers":[]})"}),
         DeviceJson(
             plan,
             {.index = 1, .result = Result::Failed, .status = 503, .attempts = 3, .error = "503 Service Unavailable"}),
         WaveJson(plan, {.wave = 1, .ok = 1}),
         EndJson(plan, {.state = EndState::Stopped, .reason = "the canary failed"})}));
  }
  auto state = ReadJournal(JournalPath(plan.id)).value();
  EXPECT_EQ(StateText(state), "stopped");
  EXPECT_EQ(state.end->reason, "the canary failed");
  EXPECT_EQ(state.devices[0]->health, "passed");
  EXPECT_EQ(state.devices[0]->previous, R"({"containers":[]})");
  EXPECT_EQ(state.devices[1]->error, "503 Service Unavailable");
  EXPECT_EQ(state.devices[1]->attempts, 3);
  // Only an accepted device is settled here: device 1 failed and device 2 has no line, so a
  // resumption would take up both.
  EXPECT_EQ(Unsettled(state), (std::vector<size_t>{1, 2}));
  const Counts counts = CountResults(state);
  EXPECT_EQ(counts.ok, 1u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(counts.notStarted, 1u);

  // A resumption that the process did not live to end.
  {
    auto writer = JournalWriter::Continue(plan.id);
    ASSERT_TRUE(writer);
    // The resume line follows the end line and takes the state back from "stopped" to open. The
    // new line for device 1 replaces its failure, which leaves only device 2 unsettled.
    ASSERT_TRUE(writer->Write({ResumeJson(plan, "2026-01-01T01:00:00Z", 8),
                               DeviceJson(plan, {.index = 1, .result = Result::Ok, .status = 201, .attempts = 1})}));
  }
  state = ReadJournal(JournalPath(plan.id)).value();
  EXPECT_EQ(StateText(state), "running or killed");
  EXPECT_EQ(Unsettled(state), (std::vector<size_t>{2}));
}

TEST_F(RolloutJournal, LineCutShortIsIgnoredAndClosedBeforeTheNext) {
  {
    auto writer = JournalWriter::Create(plan);
    ASSERT_TRUE(writer);
  }
  const std::string whole = DeviceJson(plan, {.index = 0, .result = Result::Ok, .status = 201, .attempts = 1});
  {
    // Half a line with no newline after it is what a crash in the middle of a write leaves behind.
    std::ofstream out(JournalPath(plan.id), std::ios::app);
    out << whole.substr(0, whole.size() / 2);
  }
  auto state = ReadJournal(JournalPath(plan.id)).value();
  EXPECT_FALSE(state.devices[0]);
  {
    auto writer = JournalWriter::Continue(plan.id);
    ASSERT_TRUE(writer);
    // If this line were joined to the half line, the two would form one unreadable line and the
    // result of device 2 would be lost. The checks below therefore need device 2 present and
    // device 0 still absent.
    ASSERT_TRUE(writer->Write({DeviceJson(plan, {.index = 2, .result = Result::Ok, .status = 201, .attempts = 1})}));
  }
  state = ReadJournal(JournalPath(plan.id)).value();
  EXPECT_FALSE(state.devices[0]);
  ASSERT_TRUE(state.devices[2]);
  EXPECT_EQ(state.devices[2]->result, Result::Ok);
}

TEST_F(RolloutJournal, NotAJournal) {
  EXPECT_FALSE(ParseJournal(""));
  // A device line means nothing without the plan line before it, since it refers to a device of
  // that plan.
  EXPECT_FALSE(ParseJournal("{\"event\":\"device\"}\n"));
  EXPECT_FALSE(ParseJournal("{\"event\":\"plan\",\"rollout\":\"x\"}\n"));  // no devices
  EXPECT_FALSE(ReadJournal(dir_.Path() / "missing.jsonl"));
}

}  // namespace
}  // namespace kesu::cmd::rollout
