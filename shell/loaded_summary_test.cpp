/*
 * Compares the texts summarise() gives for a command frame with and without a loaded definition.
 * The first test writes a table, loads its definition by command, sets index and current record,
 * and only then asks for the summary, because the texts describe the frame as it stands at that
 * call. The second uses a frame on which no command has run.
 */
#include "shell/loaded_summary.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "shell/menu.h"
#include "dbf/table.h"
#include "testing/test_database.h"
#include "testing/shell_test.h"

namespace tally {
namespace {

using tally::testing::deleted;
using tally::testing::live;

class LoadedSummaryTest : public tally::testing::ShellTest {};

TEST_F(LoadedSummaryTest, NamesTheDefinitionTableCountsIndexAndRecord) {
  struct Case {
    const char* name;
    bool with_index;
    std::vector<std::string> records;
    const char* counts;
  };
  const Case cases[] = {
      {"counted from the index", true, {live("0001Carol        0"), deleted("0002Alice        0")},
       "2 records (1 deleted)"},
      {"counted from the flags", false, {live("0001Carol        0"), deleted("0002Alice        0")},
       "2 records (1 deleted)"},
      {"one record, none deleted", true, {live("0001Carol        0")}, "1 record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_database(c.records);
    ui.file(definition);
    run(kLoadHeader);
    // Loading leaves an index current, so the case without one drops it afterwards; the counts
    // must come out the same.
    if (!c.with_index) frame.database()->set_current_index(nullptr);
    frame.database()->table()->goto_record(1);
    const LoadedSummary s = summarise(frame);
    EXPECT_EQ(s.title, "Tallywin v1.6e - T.hdc");
    EXPECT_EQ(s.table, table);
    EXPECT_EQ(s.records, c.counts);
    EXPECT_EQ(s.index, c.with_index ? "Index " + index : "No index");
    // The total includes deleted records: with one of two deleted it is still 2.
    EXPECT_EQ(s.record, "Record 1 of " + std::to_string(c.records.size()));
  }
}

TEST(LoadedSummaryEmpty, WithoutADefinitionTheBareTitle) {
  tally::testing::ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
  const LoadedSummary s = summarise(frame);
  EXPECT_EQ(s.title, "Tallywin v1.6e");
  EXPECT_EQ(s.table, "No header loaded");
  EXPECT_EQ(s.records, "");
}

}  // namespace
}  // namespace tally
