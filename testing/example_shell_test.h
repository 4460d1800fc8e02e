// The fixture of the shell's tests on the example database: a copy of
// examples/ (clients.hdc over clients.dbf with custno.idc on [CUSTNO] and
// name.idc on STRUPR [NAME]) in a fresh folder, loaded by a CommandFrame
// started with the definition's name, whose dialogs a ScriptedUi answers.
#ifndef TALLY_TESTING_EXAMPLE_SHELL_TEST_H_
#define TALLY_TESTING_EXAMPLE_SHELL_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/command_frame.h"
#include "shell/status_window.h"
#include "testing/scripted_ui.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally::testing {

class ExampleShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TALLY_SOURCE_DIR) + "/examples"))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    definition = dir.file("clients.hdc");
    table = dir.file("clients.dbf");
    ui.set_field_typer(database_form_typer([this] { return frame.database(); }));
    const char* argv[] = {"tallywin", definition.c_str()};
    frame.start(2, argv);
    clear_messages();
    clear_last_code();
  }
  void TearDown() override { EXPECT_TRUE(ui.done()) << "the script was not used up"; }

  CommandFrame::Outcome run(int id) { return frame.run_command(id); }
  // The table's records as stored, flag first.
  std::vector<std::string> records() const { return table_records(table); }
  // The stored text of the field at `offset` (after the flag) and `length`
  // of record `n`, trailing blanks dropped.
  std::string field_text(uint32_t n, std::size_t offset, std::size_t length) const {
    std::string text = records().at(n - 1).substr(1 + offset, length);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  TempDir dir;
  std::string definition;
  std::string table;
  ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
};

}  // namespace tally::testing

#endif  // TALLY_TESTING_EXAMPLE_SHELL_TEST_H_
