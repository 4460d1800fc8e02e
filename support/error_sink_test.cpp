/*
 * Checks the path of a report from the call to the display: the recorded code, the formatted text,
 * held reports, fatal mode and the built-in stderr output. Most checks read the messages recorded
 * by the test support; those of the built-in display first set the handler to nullptr. The sink is
 * global, so a test that changes it in this process has to put it back.
 */
#include "support/error_sink.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;

TEST(ErrorSinkTest, ReportRecordsCodeFormatsAndAnswersZero) {
  EXPECT_EQ(report(1, "Could not open index file %s", "a.idx"), 0);
  EXPECT_EQ(last_code(), 1);
  // Counts on no message being left over from earlier tests.
  ASSERT_EQ(testing::messages().size(), 1u);
  EXPECT_EQ(testing::messages()[0].code, 1);
  EXPECT_EQ(testing::messages()[0].text, "Could not open index file a.idx");

  // An outcome that is no error clears the earlier code.
  report(0, "Database appears to be empty");
  EXPECT_EQ(last_code(), 0);
  clear_last_code();
  EXPECT_EQ(last_code(), 0);
}

TEST(ErrorSinkTest, HeldReportsAreCountedAndDroppedOnTheirThreadOnly) {
  testing::clear_messages();
  clear_last_code();
  // The sink's count is never reset, so the test compares against its value at the start.
  const unsigned long failures = failure_count();
  {
    const HeldReports held;
    report(1, "held");
    report_code(kOutOfMemory);
    EXPECT_EQ(held.dropped(), 2u);
    // Another thread's reports go through as usual.
    std::thread([] { report(1, "elsewhere"); }).join();
  }
  report(1, "after");
  // Only "elsewhere" and "after" count; the two held reports leave the sink's total alone. The
  // other thread is joined inside the block, which fixes the order of the two messages.
  EXPECT_EQ(failure_count(), failures + 2);
  ASSERT_EQ(testing::messages().size(), 2u);
  EXPECT_EQ(testing::messages()[0].text, "elsewhere");
  EXPECT_EQ(testing::messages()[1].text, "after");
}

TEST(ErrorSinkTest, ReportCodeShowsTheSystemTextWithALineEnd) {
  EXPECT_EQ(report_code(kOutOfMemory), 0);
  EXPECT_EQ(last_code(), 12);
  EXPECT_THAT(testing::message_texts(), ElementsAre(std::string(std::strerror(ENOMEM)) + "\n"));
}

TEST(ErrorSinkTest, LongMessagesReachTheHandlerWhole) {
  // Cutting belongs to the display; the handler sees the whole text.
  std::string long_text(3000, 'x');
  // 3000 characters also exceed the 256-byte buffer in vformat, so its second pass is exercised
  // here.
  report(1, "%s", long_text.c_str());
  EXPECT_EQ(testing::messages().back().text.size(), 3000u);
}

TEST(ErrorSinkDeathTest, FatalModeEndsTheProgramAfterTheMessage) {
  // The statement runs in a child process, so neither fatal mode nor the missing handler carries
  // over to other tests.
  EXPECT_EXIT(
      {
        error_sink().set_display_handler(nullptr);
        error_sink().set_fatal(true);
        report(1, "No header loaded");
      },
      ::testing::ExitedWithCode(1), "Error: No header loaded\nFatal error: exiting");
}

TEST(ErrorSinkTest, BuiltinDisplayCutsAt1999Characters) {
  DisplayHandler saved = error_sink().display_handler();
  error_sink().set_display_handler(nullptr);
  ::testing::internal::CaptureStderr();
  report(1, "%s", std::string(2500, 'y').c_str());
  std::string shown = ::testing::internal::GetCapturedStderr();
  // Put back before the check, so that later tests have their handler again.
  error_sink().set_display_handler(saved);
  // The cut text does not end in a line end, so one is added after the 1999 characters.
  EXPECT_EQ(shown, "Error: " + std::string(ErrorSink::kBuiltinDisplayLimit, 'y') + "\n");
}

TEST(ErrorSinkTest, StderrDisplayAddsNoSecondLineEnd) {
  ::testing::internal::CaptureStderr();
  print_message_to_stderr(2, "Could not open file x.dbf\n");
  print_message_to_stderr(1, "No header loaded");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not open file x.dbf\nNo header loaded\n");
}

}  // namespace
}  // namespace tally
