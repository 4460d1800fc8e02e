/*
 * Builds a small database on disk and drives it through a CommandFrame whose dialogs are scripted.
 * SetUp writes the files before it starts the frame, because the frame is given the definition's
 * name as its argument. TearDown fails a test that left steps of the script unused.
 */
#include "testing/shell_test.h"

#include "support/error_sink.h"
#include "db/database.h"
#include "testing/test_database.h"

namespace tally::testing {

std::vector<std::string> standard_records() {
  // The data is packed by field width: 0001, Carol padded to 10, then 0 right-aligned in 4, 18
  // characters in all.
  return {live("0001Carol        0"), live("0002Alice        0"), live("0003Bob          0")};
}

ShellTest::ShellTest() {
  definition = dir.file("T.hdc");
  table = dir.file("T.DBF");
  index = dir.file("NAME.IDX");
}

void ShellTest::SetUp() {
  // The frame is asked at each typing, so the typer follows whichever database is loaded by then.
  ui.set_field_typer(database_form_typer([this] { return frame.database(); }));
  write_database(standard_records());
  start_with_definition();
}

void ShellTest::TearDown() { EXPECT_TRUE(ui.done()) << "the script was not used up"; }

void ShellTest::write_database(const std::vector<std::string>& records) {
  write_file(definition, "DBF=" + table + "\nINDEX=" + index +
                             " [NAME]\n"
                             "NCUSTNO\nTC\nL4\nC12\nR3\n"
                             "NNAME\nTC\nL10\nR4\n"
                             "NCOUNT\nTN\nL4\nR5\n(([COUNT] + 1) FFORMAT \"%4.0f\")*M\n");
  write_table(table, {{"CUSTNO", 'C', 4}, {"NAME", 'C', 10}, {"COUNT", 'N', 4}}, records);
  // A local database builds the index and is gone again before the frame starts on the same files.
  Database db;
  // The index file does not exist yet: the load reports it, the rebuild
  // makes it.
  db.load_definition(definition);
  ASSERT_TRUE(db.rebuild_indices()) << ::testing::PrintToString(message_texts());
}

void ShellTest::start_with_definition() {
  const char* argv[] = {"tallywin", definition.c_str()};
  frame.start(2, argv);
  // What the start reported is dropped, so a test sees only the messages of its own commands.
  clear_messages();
  clear_last_code();
}

std::vector<std::string> ShellTest::records() const { return table_records(table); }

}  // namespace tally::testing
