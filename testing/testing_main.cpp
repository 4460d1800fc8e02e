// The main of every test program: messages are recorded instead of shown,
// and no report ends the program.
#include <clocale>

#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "testing/testing.h"

namespace {

// Each test starts with no recorded messages and a last code of 0.
class ResetSink : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    tally::testing::clear_messages();
    tally::error_sink().clear_last_code();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tally::error_sink().set_fatal(false);
  tally::error_sink().set_display_handler(&tally::testing::record_message);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetSink);
  return RUN_ALL_TESTS();
}
