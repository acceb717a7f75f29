// The job table on its own: identifiers, starts, cancels, the capacity and
// the purge of idle jobs, on a clock the test moves.
#include "import_export/qoh_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vontrel::import_export {
namespace {

// The returned clock reads `now` through this object, so a change to it reaches a table that is
// already built. The object must outlive that table.
struct MovableClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  QohClock clock() {
    return [this] { return now; };
  }
};

TEST(QohJobs, IdentifiersOfOneToEightyBytes) {
  // 40 + 20 + 18 + 2 characters make the longest id allowed; the case with one more has 81 and
  // must fail.
  const std::string eighty = std::string(40, 'a') + std::string(20, 'Z') + std::string(18, '7') + "_-";
  ASSERT_EQ(eighty.size(), 80u);
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {eighty, true},    {eighty + "x", false},  {"job 1", false}, {"", false},
      {"job\t1", false}, {"caf\xc3\xa9", false}, {"a.b", false},   {"-_", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    QohJobTable table;
    EXPECT_EQ(qoh_job_id_valid(c.id), c.valid);
    // Progress and cancel must both refuse a bad id, although only a cancel would create a job.
    // For a valid id the start that follows finds the job left by the cancel and still succeeds,
    // since a cancel does not mark it running.
    for (bool cancel : {false, true}) {
      auto status = table.status(c.id, cancel);
      if (c.valid) {
        EXPECT_TRUE(status.has_value());
      } else {
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, "Invalid QOH calculation identifier");
      }
    }
    auto started = table.start(c.id);
    EXPECT_EQ(started.has_value(), c.valid);
  }
}

TEST(QohJobs, ProgressCancelAndStart) {
  QohJobTable table;
  EXPECT_EQ(table.status("J1", false).value(), Json::parse(R"({"running":false,"processed":0,"total":0})"));
  // A cancel of an absent id leaves a cancelled job behind.
  EXPECT_EQ(table.status("J1", true).value(),
            Json::parse(R"({"running":false,"cancelled":true,"processed":0,"total":0})"));
  // The start picks up the job the cancel created, flag included, so an export cancelled before it
  // began stops at its first check.
  auto started = table.start("J1");
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(qoh_job_check_stopped(started->get()).has_value());
  EXPECT_EQ(qoh_job_check_stopped(started->get()).error().message, "QOH calculation stopped");

  auto second = table.start("J2");
  ASSERT_TRUE(second.has_value());
  (*second)->total.store(250);
  (*second)->processed.fetch_add(100);
  // Each id has its own flags: the cancel of J1 does not stop J2.
  EXPECT_TRUE(qoh_job_check_stopped(second->get()).has_value());
  EXPECT_EQ(table.start("J2").error().message, "QOH calculation is already running");
  EXPECT_EQ(table.status("J2", false).value(),
            Json::parse(R"({"running":true,"cancelled":false,"processed":100,"total":250})"));
  table.remove("J2");
  // Once removed, the id is absent again, so the answer has no "cancelled" item and the counts are
  // back to zero.
  EXPECT_EQ(table.status("J2", false).value(), Json::parse(R"({"running":false,"processed":0,"total":0})"));
  EXPECT_TRUE(qoh_job_check_stopped(nullptr).has_value());
}

TEST(QohJobs, CapacityAndPurgeOfIdleJobs) {
  MovableClock time;
  QohJobTable table(time.clock());
  auto running = table.start("RUNNING");
  ASSERT_TRUE(running.has_value());
  // These 255 cancelled jobs and the running one fill all 256 places.
  for (int i = 1; i < 256; ++i) ASSERT_TRUE(table.status("C" + std::to_string(i), true).has_value()) << i;
  EXPECT_EQ(table.status("ONE-MORE", true).error().message, "Too many active QOH calculations");
  EXPECT_EQ(table.start("ONE-MORE").error().message, "Too many active QOH calculations");
  // A progress request needs no new job.
  EXPECT_TRUE(table.status("ONE-MORE", false).has_value());

  // At 299 seconds nothing has expired and the table is still full. One second more reaches the
  // lifetime of 300 exactly, which is already enough for the purge.
  time.now += std::chrono::seconds(299);
  EXPECT_EQ(table.start("ONE-MORE").error().message, "Too many active QOH calculations");
  time.now += std::chrono::seconds(1);
  auto accepted = table.start("ONE-MORE");
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  // The cancelled idle jobs went; the running one, older still, stayed.
  EXPECT_EQ(table.status("C1", false).value(), Json::parse(R"({"running":false,"processed":0,"total":0})"));
  // An absent id would answer false here, so true shows that the entry survived the purge.
  EXPECT_EQ(table.status("RUNNING", false).value().value("running", false), true);
  // Had the purge dropped the job, this start would have created a new one and succeeded.
  EXPECT_EQ(table.start("RUNNING").error().message, "QOH calculation is already running");
}

}  // namespace
}  // namespace vontrel::import_export
