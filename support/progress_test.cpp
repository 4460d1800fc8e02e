#include "support/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace tally {
namespace {

// Records what a display is told, one line per call.
class RecordingDisplay : public ProgressDisplay {
 public:
  void start(std::string_view what, std::uint64_t total) override {
    calls.push_back("start " + std::string(what) + " " + std::to_string(total));
  }
  bool update(std::uint64_t done, std::uint64_t total) override {
    calls.push_back(std::to_string(done) + "/" + std::to_string(total));
    return done < cancel_at;
  }
  void finish() override { calls.push_back("finish"); }
  std::vector<std::string> calls;
  std::uint64_t cancel_at = UINT64_MAX;  // The first `done` answered with a cancel.
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { set_progress_display(&display); }
  void TearDown() override { set_progress_display(nullptr); }
  RecordingDisplay display;
};

TEST_F(ProgressTest, TheDisplayHearsEachHundredthOnceAndTheEnd) {
  {
    ProgressTask task("Rebuilding indices", 1000);
    for (std::uint64_t done = 1; done <= 1000; ++done) task.step(done);
  }
  ASSERT_EQ(display.calls.size(), 1u + 1u + 100u + 1u);
  EXPECT_EQ(display.calls[0], "start Rebuilding indices 1000");
  EXPECT_EQ(display.calls[1], "0/1000");
  EXPECT_EQ(display.calls[2], "10/1000");
  EXPECT_EQ(display.calls[101], "1000/1000");
  EXPECT_EQ(display.calls.back(), "finish");
}

TEST_F(ProgressTest, FewUnitsLargeStepsNestingAndNoDisplay) {
  {
    ProgressTask outer("Importing records", 3);
    outer.step(1);
    outer.step(1);  // The same share again: not shown twice.
    {
      ProgressTask inner("Rebuilding indices", 0);  // Taken as 1.
      inner.step(5);                                 // Beyond the total: shown as all done.
    }
    outer.step(3);
  }
  const std::vector<std::string> expected = {"start Importing records 3",
                                             "0/3",
                                             "1/3",
                                             "start Rebuilding indices 1",
                                             "0/1",
                                             "1/1",
                                             "finish",
                                             "3/3",
                                             "finish"};
  EXPECT_EQ(display.calls, expected);

  set_progress_display(nullptr);
  display.calls.clear();
  ProgressTask quiet("Exporting records", 10);
  quiet.step(10);
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(ProgressTest, ACancelIsHeardAtTheNextHundredthAndStays) {
  display.cancel_at = 500;
  ProgressTask task("Rebuilding indices", 1000);
  std::uint64_t stopped_at = 0;
  for (std::uint64_t done = 1; done <= 1000; ++done) {
    if (!task.step(done)) {
      stopped_at = done;
      break;
    }
  }
  EXPECT_EQ(stopped_at, 500u);
  EXPECT_TRUE(task.cancelled());
  EXPECT_FALSE(task.step(501));  // Between hundredths: still cancelled.
}

// A cancel heard by a phase is the whole job's: the tasks around it are
// cancelled, a task begun after it inside them starts cancelled, and the
// job says "Cancelled" once however many of its steps stop on it.
TEST_F(ProgressTest, ACancelInAPhaseStopsTheWholeJobAndIsSaidOnce) {
  testing::clear_messages();
  {
    const ProgressJob job;
    ProgressTask rebuild("Rebuilding indices", 10);
    EXPECT_FALSE(progress_cancelled());
    {
      ProgressTask phase("Building index a.idc", 100);
      display.cancel_at = 50;
      for (std::uint64_t done = 1; done <= 100 && phase.step(done); ++done) {
      }
      EXPECT_TRUE(phase.cancelled());
      EXPECT_TRUE(progress_cancelled());
      report_cancelled();
    }
    EXPECT_TRUE(rebuild.cancelled());
    display.cancel_at = UINT64_MAX;  // Only the tasks remember the cancel.
    ProgressTask next("Building index b.idc", 100);
    EXPECT_TRUE(next.cancelled());
    EXPECT_FALSE(next.step(1));
    report_cancelled();
  }
  EXPECT_EQ(testing::message_texts(), std::vector<std::string>{"Cancelled"});
  // The next job starts afresh.
  {
    const ProgressJob job;
    ProgressTask task("Exporting records", 10);
    EXPECT_FALSE(task.cancelled());
    EXPECT_FALSE(progress_cancelled());
    report_cancelled();
  }
  EXPECT_EQ(testing::message_texts(), (std::vector<std::string>{"Cancelled", "Cancelled"}));
}

}  // namespace
}  // namespace tally
