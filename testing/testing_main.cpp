// The main of every test program: messages are recorded instead of shown
// (and, as everywhere, no report ends the program).
#include <clocale>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "testing/testing.h"

namespace {

// Each test starts with no recorded messages, a last code of 0 and the
// working directory the program started in (loading a definition in the
// command frame moves into the definition's folder, which a test's
// temporary folder then removes).
class ResetSink : public ::testing::EmptyTestEventListener {
 public:
  ResetSink() {
    std::error_code error;
    start_ = std::filesystem::current_path(error);
  }

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    tally::testing::clear_messages();
    tally::error_sink().clear_last_code();
    std::error_code error;
    if (!start_.empty()) std::filesystem::current_path(start_, error);
  }

  std::filesystem::path start_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tally::error_sink().set_display_handler(&tally::testing::record_message);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetSink);
  return RUN_ALL_TESTS();
}
