// A cancel during every long job: the user's Cancel (a progress display
// answering false half-way through one of the job's tasks) stops the job
// as a failure would, with the one message "Cancelled", and every file in
// the folder is byte for byte what it was (no new file left beside them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "dbf/codepage.h"
#include "report/run_report.h"
#include "support/progress.h"
#include "shell/menu.h"
#include "testing/shell_test.h"
#include "testing/test_database.h"
#include "testing/testing.h"
#include "transfer/csv_transfer.h"
#include "transfer/dbf_transfer.h"
#include "transfer/recalculation.h"
#include "transfer/sdf_transfer.h"
#include "transfer/sql_export.h"
#include "transfer/table_alter.h"
#include "transfer/table_upkeep.h"
#include "transfer/xlsx_export.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::clear_messages;
using testing::deleted;
using testing::FieldSpec;
using testing::live;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

// Answers a cancel from the first update at which the innermost task whose
// name starts with `phase` is half done, and every update after it, of any
// task, as a user's Cancel does; records the tasks it was told of.
class CancellingDisplay : public ProgressDisplay {
 public:
  explicit CancellingDisplay(std::string phase) : phase_(std::move(phase)) {}
  void start(std::string_view what, std::uint64_t /*total*/) override {
    tasks_.emplace_back(what);
    started.emplace_back(what);
  }
  bool update(std::uint64_t done, std::uint64_t total) override {
    if (!tasks_.empty() && tasks_.back().rfind(phase_, 0) == 0 && done * 2 >= total) cancelled = true;
    return !cancelled;
  }
  void finish() override { tasks_.pop_back(); }

  bool cancelled = false;
  std::vector<std::string> started;  // Every task's name, in order.

 private:
  std::string phase_;
  std::vector<std::string> tasks_;
};

// Every file in the folder with its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 8},
    {"QTY", 'N', 5},
    {"DOUBLE", 'N', 8, 0, "(QTY * 2)*M"},
};

// Enough records for a job to be half done before its end; every seventh
// is deleted (for the pack).
std::vector<std::string> many_records() {
  std::vector<std::string> records;
  for (int n = 1; n <= 3000; ++n) {
    char data[32];
    std::snprintf(data, sizeof data, "N%07d%5d%8d", (n * 7919) % 3001, n % 1000, 0);
    records.push_back(n % 7 == 0 ? deleted(data) : live(data));
  }
  return records;
}

struct Case {
  const char* name;
  const char* phase;  // The task the cancel comes in.
  std::function<bool(LoadedTable&)> run;
};

TEST(Cancel, EveryLongJobStopsAndLeavesTheFilesAsTheyWere) {
  const std::vector<Case> cases = {
      {"reindex, reading the records", "Rebuilding indices", [](LoadedTable& t) { return t.db.rebuild_indices(); }},
      {"reindex, building the index", "Building index", [](LoadedTable& t) { return t.db.rebuild_indices(); }},
      {"report", "Running report",
       [](LoadedTable& t) {
         write_file(t.dir.file("r.rep"), ":DETAIL\nNAME\n/1\n");
         const bool ok = run_report(t.db, "", t.dir.file("out.txt"), t.dir.file("r.rep"));
         std::filesystem::remove(t.dir.file("r.rep"));
         return ok;
       }},
      {"SDF import", "Importing records",
       [](LoadedTable& t) { return sdf_import(t.db, false, t.dir.file("in.sdf")); }},
      {"SDF import overwriting", "Importing records",
       [](LoadedTable& t) { return sdf_import(t.db, true, t.dir.file("in.sdf")); }},
      {"SDF import, in its rebuild", "Building index",
       [](LoadedTable& t) {
         t.db.hold_table_change();
         const bool ok = sdf_import(t.db, false, t.dir.file("in.sdf")) && t.db.rebuild_indices();
         return t.db.release_table_change() && ok;
       }},
      {"record-specific SDF import", "Updating records",
       [](LoadedTable& t) {
         // Each line a live record's NAME (its key) and a new QTY.
         std::string lines = t.index + " 1 8 QTY 9 5\r\n";
         for (const std::string& record : t.records())
           if (record[0] == ' ') lines += record.substr(1, 8) + "  999\r\n";
         write_file(t.dir.file("keys.sdf"), lines);
         const bool ok = sdf_import_by_key(t.db, t.dir.file("keys.sdf"));
         std::filesystem::remove(t.dir.file("keys.sdf"));
         return ok;
       }},
      {"CSV import", "Importing records",
       [](LoadedTable& t) { return csv_import(t.db, false, t.dir.file("in.csv"), Codepage::utf8()); }},
      {"DBF import", "Importing records",
       [](LoadedTable& t) { return dbf_import(t.db, "", false, t.dir.file("in.dbf")); }},
      {"SDF export", "Exporting records", [](LoadedTable& t) { return sdf_export(t.db, "", t.dir.file("out.sdf")); }},
      {"CSV export", "Exporting records",
       [](LoadedTable& t) { return csv_export(t.db, "", t.dir.file("out.csv"), Codepage::utf8()); }},
      {"DBF export", "Exporting records", [](LoadedTable& t) { return dbf_export(t.db, "", t.dir.file("out.dbf")); }},
      {"SQL export", "Exporting records",
       [](LoadedTable& t) { return sql_export(t.db, "", t.dir.file("out.sql"), SqlExportOptions()); }},
      {"XLSX export", "Exporting records",
       [](LoadedTable& t) { return xlsx_export(t.db, "", t.dir.file("out.xlsx"), XlsxExportOptions()); }},
      {"recalculation", "Recalculating", [](LoadedTable& t) { return recalculate_all(t.db, ""); }},
      {"pack", "Packing",
       [](LoadedTable& t) {
         PackCounts counts;
         return pack_table(t.db, "", counts);
       }},
      {"pack, in its rebuild", "Building index",
       [](LoadedTable& t) {
         PackCounts counts;
         return pack_table(t.db, "", counts);
       }},
      {"transcode", "Transcoding", [](LoadedTable& t) { return transcode_table(t.db, *Codepage::by_name("cp1252")); }},
      {"alter", "Altering",
       [](LoadedTable& t) {
         AlterSteps steps;
         steps.add = {"PHONE C(15)"};
         steps.change = {"QTY N(7)"};
         return alter_table(t.db, steps);
       }},
      {"alter, in its rebuild", "Building index",
       [](LoadedTable& t) {
         AlterSteps steps;
         steps.add = {"PHONE C(15)"};
         return alter_table(t.db, steps);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, many_records(), "[NAME]");
    // The sources of the imports, and an older file under each export's
    // name, which a cancelled export must leave as it was.
    std::string sdf, csv = "NAME,QTY\n";
    for (int n = 0; n < 2000; ++n) {
      char line[32];
      std::snprintf(line, sizeof line, "I%07d%5d%8d\r\n", n, n % 100, 0);
      sdf += line;
      csv += "J" + std::to_string(n) + "," + std::to_string(n % 50) + "\n";
    }
    write_file(t.dir.file("in.sdf"), sdf);
    write_file(t.dir.file("in.csv"), csv);
    std::filesystem::copy_file(t.table, t.dir.file("in.dbf"));
    for (const char* out : {"out.txt", "out.sdf", "out.csv", "out.dbf", "out.sql", "out.xlsx"})
      write_file(t.dir.file(out), "an older file\n");
    const std::map<std::string, std::string> before = folder_files(t.dir.path());
    const std::vector<std::string> records_before = t.records();

    CancellingDisplay display(c.phase);
    set_progress_display(&display);
    const bool ok = c.run(t);
    set_progress_display(nullptr);

    EXPECT_TRUE(display.cancelled) << ::testing::PrintToString(display.started);
    EXPECT_FALSE(ok);
    EXPECT_THAT(message_texts(), ElementsAre("Cancelled"));
    EXPECT_EQ(folder_files(t.dir.path()), before);
    // And the database goes on from the files as they are.
    clear_messages();
    t.load();
    EXPECT_EQ(t.records(), records_before);
    EXPECT_THAT(message_texts(), ::testing::IsEmpty());
  }
}

// Imports into a table with memo fields: the memos written for the records
// that were cut off go too, and the memo file is as it was.
TEST(Cancel, AnImportsMemosAreTakenBackWithItsRecords) {
  testing::TempDir dir;
  const std::string hdc = dir.file("notes.hdc");
  write_file(hdc, "DBF=" + dir.file("notes.dbf") + "\nINDEX=" + dir.file("title.idc") +
                      " [TITLE]\nNTITLE\nL8\nR3\nNNOTES\nTM\nL10\nR4\n");
  Database db;
  ASSERT_TRUE(db.create_table_from_definition(hdc));
  ASSERT_TRUE(db.load_definition(hdc));
  std::string csv = "TITLE,NOTES\n";
  for (int n = 0; n < 2000; ++n) csv += "t" + std::to_string(n) + ",the memo of row " + std::to_string(n) + "\n";
  write_file(dir.file("in.csv"), csv);
  // The source of a DBF import, with a memo for every record.
  ASSERT_TRUE(csv_import(db, false, dir.file("in.csv"), Codepage::utf8())) << ::testing::PrintToString(message_texts());
  ASSERT_TRUE(db.rebuild_indices());
  ASSERT_TRUE(dbf_export(db, "", dir.file("source.dbf"))) << ::testing::PrintToString(message_texts());
  // The table as the test starts: one older record with its memo.
  for (const char* file : {"notes.dbf", "notes.dbt", "title.idc"}) std::filesystem::remove(dir.file(file));
  ASSERT_TRUE(db.create_table_from_definition(hdc));
  ASSERT_TRUE(db.load_definition(hdc));
  write_file(dir.file("first.csv"), "TITLE,NOTES\nold,an older memo\n");
  ASSERT_TRUE(csv_import(db, false, dir.file("first.csv"), Codepage::utf8()));
  ASSERT_TRUE(db.rebuild_indices());
  clear_messages();

  const std::vector<std::pair<const char*, std::function<bool()>>> imports = {
      {"CSV", [&] { return csv_import(db, false, dir.file("in.csv"), Codepage::utf8()); }},
      {"DBF", [&] { return dbf_import(db, "", false, dir.file("source.dbf")); }},
  };
  for (const auto& [name, run] : imports) {
    SCOPED_TRACE(name);
    const std::map<std::string, std::string> before = folder_files(dir.path());
    CancellingDisplay display("Importing records");
    set_progress_display(&display);
    EXPECT_FALSE(run());
    set_progress_display(nullptr);
    EXPECT_TRUE(display.cancelled);
    EXPECT_THAT(message_texts(), ElementsAre("Cancelled"));
    EXPECT_EQ(folder_files(dir.path()), before);
    clear_messages();
  }
}

// Through the menu command: a cancelled import leaves the status window
// without "..OK" and says "Cancelled" once, though the rebuild that follows
// every import stops on the same cancel; table and index as they were.
class CancelCommandTest : public testing::ShellTest {};

TEST_F(CancelCommandTest, ACancelledImportIsSaidOnceAndChangesNothing) {
  std::string sdf;
  for (int n = 0; n < 500; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d%-10s%4d\r\n", 5000 + n, "Name", 1);
    sdf += line;
  }
  write_file(dir.file("in.sdf"), sdf);
  const std::map<std::string, std::string> before = folder_files(dir.path());
  ui.file(dir.file("in.sdf")).choose("Append new records");
  CancellingDisplay display("Importing records");
  set_progress_display(&display);
  run(kImportSdf);
  set_progress_display(nullptr);
  EXPECT_TRUE(display.cancelled);
  EXPECT_THAT(display.started, ElementsAre("Importing records", "Rebuilding indices"));
  EXPECT_EQ(ui.status, "Importing records...\n");
  EXPECT_THAT(message_texts(), ElementsAre("Cancelled"));
  EXPECT_EQ(folder_files(dir.path()), before);
  EXPECT_EQ(records(), testing::standard_records());
}

// The phases of a rebuild are named, each index's build once, inside the
// one task of the rebuild.
TEST(Cancel, ARebuildNamesItsPhasesAndEachIndexOnce) {
  LoadedTable t(kFields, many_records(), "[NAME]");
  CancellingDisplay display("(never)");
  set_progress_display(&display);
  EXPECT_TRUE(t.db.rebuild_indices());
  set_progress_display(nullptr);
  EXPECT_THAT(display.started, ElementsAre("Rebuilding indices", "Building index " + t.index));
}

}  // namespace
}  // namespace tally
