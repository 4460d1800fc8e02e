// The fixture of the shell's tests: a small loaded database run through a
// CommandFrame whose dialogs a ScriptedUi answers.
#ifndef TALLY_TESTING_SHELL_TEST_H_
#define TALLY_TESTING_SHELL_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_frame.h"
#include "shell/status_window.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"

namespace tally::testing {

// A definition T.hdc in a fresh folder over the table T.DBF (CUSTNO C4,
// NAME C10, COUNT N4 counting modifications) with records 0001 Carol,
// 0002 Alice, 0003 Bob and the index NAME.IDX on [NAME], loaded by a
// CommandFrame started with its name. Messages are cleared after set-up.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest();
  void SetUp() override;
  void TearDown() override;

  // Writes the definition and table (records as flag and data) without
  // loading them.
  void write_database(const std::vector<std::string>& records);
  // Starts the frame with `definition` as its argument.
  void start_with_definition();
  // The table's records as stored, flag first.
  std::vector<std::string> records() const;
  CommandFrame::Outcome run(int id) { return frame.run_command(id); }

  TempDir dir;
  std::string definition;
  std::string table;
  std::string index;
  ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
};

// The records of the standard fixture.
std::vector<std::string> standard_records();

}  // namespace tally::testing

#endif  // TALLY_TESTING_SHELL_TEST_H_
