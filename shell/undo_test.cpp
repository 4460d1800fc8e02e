// "&Undo": each kind of record change made through the forms, and an
// import or a pack, undone, with the table, its memo file and its index
// files as they were before; refused after another program wrote.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "db/database.h"
#include "db/undo_log.h"
#include "shell/command_frame.h"
#include "shell/menu.h"
#include "shell/status_window.h"
#include "support/error_sink.h"
#include "support/file_lock.h"
#include "testing/scripted_ui.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::table_records;
using tally::testing::write_file;

using Entries = std::vector<std::pair<std::string, uint32_t>>;

// The table, memo file and index files, byte for byte.
struct Files {
  std::string table, memo, name_index, code_index;
  bool operator==(const Files&) const = default;
};

// notes.hdc over notes.dbf (CODE C4, NAME C10, NOTES M10) with notes.dbt,
// name.idx on [NAME] and code.idx on [CODE]: records 0001 Carol, 0002
// Alice (with a note), 0003 Bob (deleted), loaded by a CommandFrame
// started with the definition's name.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.set_field_typer(tally::testing::database_form_typer([this] { return frame.database(); }));
    write_file(definition, "DBF=notes.dbf\nINDEX=name.idx [NAME]\nINDEX=code.idx [CODE]\n"
                           "NCODE\nTC\nL4\nC12\nR3\nNNAME\nTC\nL10\nR4\nNNOTES\nTM\nL10\nR5\n");
    {
      std::error_code error;
      std::filesystem::current_path(dir.path(), error);
      Database db;
      ASSERT_TRUE(db.create_table_from_definition(definition));
      ASSERT_TRUE(db.load_definition(definition, LockMode::kExclusive));
      ASSERT_EQ(db.append_record(" 0001Carol               "), ChangeStatus::kDone);
      ASSERT_EQ(db.append_record(" 0002Alice               ", {{2, "likes tea"}}), ChangeStatus::kDone);
      ASSERT_EQ(db.append_record(" 0003Bob                 "), ChangeStatus::kDone);
      ASSERT_EQ(db.set_deleted(3, true), ChangeStatus::kDone);
      db.end_command();
    }
    const char* argv[] = {"tallywin", definition.c_str()};
    frame.start(2, argv);
    clear_messages();
    clear_last_code();
  }
  void TearDown() override { EXPECT_TRUE(ui.done()) << "the script was not used up"; }

  Files files() const {
    return {read_file(table), read_file(dir.file("notes.dbt")), read_file(dir.file("name.idx")),
            read_file(dir.file("code.idx"))};
  }
  // The entries of an index file, checked for integrity.
  static Entries entries_in(const std::string& path) {
    BTreePtr tree = open_tree(path, O_RDONLY);
    EXPECT_TRUE(tree != nullptr) << path;
    if (!tree) return {};
    EXPECT_THAT(check_tree(*tree), IsEmpty()) << path;
    Entries entries;
    uint32_t position = 0;
    BTreeNode node;
    for (TreeResult r = first_node(*tree, position, node); r == TreeResult::kOk; r = next_node(*tree, position, node))
      entries.emplace_back(std::string(node.key()), node.record());
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  // What an index on the field at `offset` and `length` must hold: the key
  // of every live record.
  Entries expected_entries(std::size_t offset, std::size_t length) const {
    Entries entries;
    const std::vector<std::string> stored = table_records(table);
    for (std::size_t i = 0; i < stored.size(); ++i)
      if (stored[i][0] != '*') entries.emplace_back(stored[i].substr(1 + offset, length), i + 1);
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  void expect_indices_match_table() {
    EXPECT_EQ(entries_in(dir.file("name.idx")), expected_entries(4, 10));
    EXPECT_EQ(entries_in(dir.file("code.idx")), expected_entries(0, 4));
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().ends_with(".tally-undo")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The first record the modify form shows in the order of the current
  // index, as the form's page line.
  std::string first_shown() {
    const std::size_t before = ui.dialogs.size();
    ui.choose("First").page(PageButton::kCancel).cancel();
    frame.run_command(kModifyRecords);
    return ui.dialogs.size() > before + 1 ? ui.dialogs[before + 1] : "";
  }

  tally::testing::TempDir dir;
  std::string definition = dir.file("notes.hdc");
  std::string table = dir.file("notes.dbf");
  tally::testing::ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
};

// Each kind of record change, made through its form, then undone: the
// table and the memo file are byte for byte as before (a memo written by
// the change is cut off again); the index files may have their nodes laid
// out anew, so they are checked for holding exactly the table's keys.
TEST_F(UndoTest, EachRecordChangeIsUndoneByteForByte) {
  struct Case {
    const char* name;
    std::function<void(tally::testing::ScriptedUi&)> script;
    int command;
    const char* label;
  };
  const Case cases[] = {
      {"a key changed",
       [](auto& ui) { ui.choose("First").page(PageButton::kOk, {{"NAME", "Zelda"}}).cancel(); }, kModifyRecords,
       "&Undo modify record 2"},
      {"a memo changed",
       [](auto& ui) { ui.choose("Last").page(PageButton::kOk, {{"NOTES", "likes coffee"}}).cancel(); },
       kModifyRecords, "&Undo modify record 1"},
      {"an add with a memo",
       [](auto& ui) {
         ui.page(PageButton::kOk, {{"CODE", "0004"}, {"NAME", "Aaron"}, {"NOTES", "new"}}).page(PageButton::kCancel);
       },
       kAddRecords, "&Undo add record 4"},
      {"a delete", [](auto& ui) { ui.choose("Delete").page(PageButton::kOk).cancel(); },
       kModifyRecords, "&Undo delete record 2"},
      {"an undelete", [](auto& ui) { ui.page(PageButton::kOk).choose("Stop undeleting"); }, kUndeleteRecords,
       "&Undo undelete record 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Files before = files();
    EXPECT_EQ(frame.undo_label(), "&Undo");
    EXPECT_FALSE(frame.can_undo());
    c.script(ui);
    frame.run_command(c.command);
    EXPECT_THAT(message_texts(), IsEmpty());
    ASSERT_NE(files(), before) << "the change was made";
    EXPECT_EQ(frame.undo_label(), c.label);
    EXPECT_TRUE(frame.can_undo());
    EXPECT_EQ(frame.undo(), CommandFrame::Outcome::kRestoreWindow);
    EXPECT_THAT(message_texts(), IsEmpty());
    const Files after = files();
    EXPECT_EQ(after.table, before.table);
    EXPECT_EQ(after.memo, before.memo);
    expect_indices_match_table();
    EXPECT_EQ(frame.undo_label(), "&Undo") << "nothing more to undo";
  }
  EXPECT_EQ(first_shown(), "page 0002|Alice|likes tea") << "the name index leads to the restored record";
}

// Several changes are undone last first, each step back to the files as
// they were before it; the oldest beyond the depth is not kept.
TEST_F(UndoTest, SeveralChangesAreUndoneLastFirst) {
  std::vector<Files> states{files()};
  ui.choose("First")
      .page(PageButton::kOkNext, {{"NAME", "Alicia"}})
      .page(PageButton::kOk, {{"NOTES", "plain"}})
      .choose("Delete")
      .page(PageButton::kOk)
      .cancel();
  frame.run_command(kModifyRecords);
  ui.page(PageButton::kOk, {{"CODE", "0009"}, {"NAME", "Dora"}, {"NOTES", "n"}}).page(PageButton::kCancel);
  frame.run_command(kAddRecords);
  EXPECT_THAT(message_texts(), IsEmpty());
  std::vector<std::string> labels;
  while (frame.can_undo()) {
    labels.push_back(frame.undo_label());
    frame.undo();
  }
  EXPECT_THAT(labels, ElementsAre("&Undo add record 4", "&Undo delete record 1", "&Undo modify record 1",
                                  "&Undo modify record 2"));
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(files().table, states[0].table);
  EXPECT_EQ(files().memo, states[0].memo);
  expect_indices_match_table();

  // kUndoDepth + 1 changes: all but the first are undone.
  Database& db = *frame.database();
  ASSERT_TRUE(db.begin_command(LockMode::kExclusive));
  std::string record = " 0001Carol               ";
  std::string after_first;
  for (std::size_t i = 0; i <= kUndoDepth; ++i) {
    record[6 + i % 9] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(db.write_record(1, record), ChangeStatus::kDone);
    if (i == 0) after_first = table_records(table)[0];
  }
  std::size_t undone = 0;
  for (; !db.undo_description().empty(); ++undone) ASSERT_EQ(db.undo(), ChangeStatus::kDone);
  db.end_command();
  EXPECT_EQ(undone, kUndoDepth);
  EXPECT_EQ(table_records(table)[0], after_first);
}

// Another program wrote the table (or its memo file) after the change: the
// undo is refused and writes nothing, and nothing is offered any more.
TEST_F(UndoTest, RefusedWhenAnotherProgramWroteSince) {
  struct Case {
    const char* name;
    std::function<void(Database&)> other;
  };
  // Record 2 with another name, its memo pointer kept.
  auto renamed = [this](const char* name) {
    std::string bytes = table_records(table)[1];
    bytes.replace(5, 10, std::string(name) + std::string(10 - std::strlen(name), ' '));
    return bytes;
  };
  const Case cases[] = {
      {"the same record", [&](Database& other) { ASSERT_EQ(other.write_record(2, renamed("Alma")), ChangeStatus::kDone); }},
      {"another record", [](Database& other) {
         ASSERT_EQ(other.write_record(3, "*0003Bobby               "), ChangeStatus::kDone);
       }},
      {"the memo file alone", [this](Database&) {
         write_file(dir.file("notes.dbt"), read_file(dir.file("notes.dbt")) + std::string(512, ' '));
       }},
  };
  const char* names[] = {"Alba", "Albi", "Albo"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.choose("First").page(PageButton::kOk, {{"NAME", names[&c - cases]}}).cancel();
    frame.run_command(kModifyRecords);
    ASSERT_EQ(frame.undo_label(), "&Undo modify record 2");
    {
      Database other;
      ASSERT_TRUE(other.load_definition(definition, LockMode::kExclusive));
      c.other(other);
      other.end_command();
    }
    const Files written = files();
    clear_messages();
    frame.undo();
    EXPECT_THAT(message_texts(),
                ElementsAre("The change cannot be undone: notes.dbf was changed by another program since"));
    EXPECT_EQ(files(), written);
    EXPECT_FALSE(frame.can_undo());
    clear_messages();
  }
}

// A change that failed (its memo could not be written: the disk full at
// that size) is not kept and leaves the earlier change undoable, back to the
// files as they were before it.
TEST_F(UndoTest, UndoAfterAFailedChange) {
  const Files before = files();
  ui.choose("Last").page(PageButton::kOk, {{"NOTES", "first change"}}).cancel();
  frame.run_command(kModifyRecords);
  ASSERT_THAT(message_texts(), IsEmpty());
  const Files changed = files();
  {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = changed.memo.size() + 100;  // Part of a block fits.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ui.choose("Last").page(PageButton::kOk, {{"NOTES", std::string(2000, 'y')}}).cancel();
    frame.run_command(kModifyRecords);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_THAT(message_texts(), ElementsAre("Could not write memo file notes.dbt",
                                           "Nothing was changed: notes.dbf and its indices are as they were"));
  EXPECT_EQ(files().table, changed.table) << "the failed change wrote no record";
  EXPECT_EQ(frame.undo_label(), "&Undo modify record 1");
  clear_messages();
  frame.undo();
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(files().table, before.table);
  EXPECT_EQ(files().memo, before.memo);
  expect_indices_match_table();
}

// An undo that fails (nothing can be written: the disk full) leaves the
// files as they were and the change kept: the next undo makes it.
TEST_F(UndoTest, AFailedUndoKeepsTheChange) {
  const Files before = files();
  ui.choose("First").page(PageButton::kOk, {{"NAME", "Zelda"}}).cancel();
  frame.run_command(kModifyRecords);
  const Files changed = files();
  {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    frame.undo();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_FALSE(message_texts().empty()) << "the failure is reported";
  EXPECT_EQ(files(), changed);
  EXPECT_EQ(frame.undo_label(), "&Undo modify record 2");
  clear_messages();
  frame.undo();
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(files().table, before.table);
  expect_indices_match_table();
}

// An import or a pack is undone by putting the old files back: all four
// byte for byte, the index files included (they are the old files). The
// backups are there while the undo is offered, and gone after it.
TEST_F(UndoTest, AnImportOrAPackIsUndoneByItsOldFiles) {
  const std::string sdf = dir.file("in.sdf");
  write_file(sdf, "0004Aaron     \r\n0005Abe       \r\n");
  const std::string keyed = dir.file("keys.sdf");
  write_file(keyed, dir.file("name.idx") + " 1 10 NAME 11 10\r\nCarol     Carla     \r\n");
  Database source_maker;
  const std::string source_hdc = dir.file("src.hdc");
  write_file(source_hdc, "DBF=src.dbf\nNCODE\nTC\nL4\nR3\nNNAME\nTC\nL10\nR4\nNNOTES\nTM\nL10\nR5\n");
  ASSERT_TRUE(source_maker.create_table_from_definition(source_hdc));
  ASSERT_TRUE(source_maker.load_definition(source_hdc, LockMode::kExclusive));
  ASSERT_EQ(source_maker.append_record(" 0007Gus                 ", {{2, "imported note"}}), ChangeStatus::kDone)
      << ::testing::PrintToString(message_texts());
  source_maker.end_command();
  struct Case {
    const char* name;
    std::function<void(tally::testing::ScriptedUi&)> script;
    int command;
    const char* label;
  };
  const Case cases[] = {
      {"an appending SDF import", [&](auto& ui) { ui.file(sdf).choose("Append new records"); }, kImportSdf,
       "&Undo import"},
      {"an overwriting SDF import",
       [&](auto& ui) { ui.file(sdf).choose("Overwrite old records").choose("Yes, really overwrite!"); }, kImportSdf,
       "&Undo import"},
      {"a DBF import with memos",
       [&](auto& ui) { ui.file(dir.file("src.dbf")).choose("Append new records").text(""); }, kImportDbf,
       "&Undo import"},
      {"a record-specific SDF import", [&](auto& ui) { ui.file(keyed); }, kImportSdfByKey, "&Undo update"},
      {"a pack", [](auto& ui) { ui.choose("Pack: remove 1 deleted records, keep 2"); }, kPackTable, "&Undo pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Files before = files();
    c.script(ui);
    frame.run_command(c.command);
    EXPECT_THAT(message_texts(), IsEmpty());
    ASSERT_NE(files().table, before.table);
    EXPECT_EQ(frame.undo_label(), c.label);
    EXPECT_FALSE(backups().empty()) << "the replaced files (the index files at least) are kept under backup names";
    frame.undo();
    EXPECT_THAT(message_texts(), IsEmpty());
    EXPECT_EQ(files(), before);
    EXPECT_THAT(backups(), IsEmpty());
    EXPECT_FALSE(frame.can_undo());
    EXPECT_EQ(first_shown(), "page 0002|Alice|likes tea");
    clear_messages();
  }
}

// The backups live as long as the undo is offered: the next change drops
// them, and so does loading a definition; the next load of the table
// removes those a killed session left.
TEST_F(UndoTest, BackupsGoWhenTheUndoIsNoLongerOffered) {
  ui.choose("Pack: remove 1 deleted records, keep 2");
  frame.run_command(kPackTable);
  // The pack writes a new table, memo file and index files: the old ones
  // are kept.
  EXPECT_THAT(backups(), ElementsAre(".code.idx.tally-undo", ".name.idx.tally-undo", ".notes.dbf.tally-undo",
                                     ".notes.dbt.tally-undo"));
  ui.choose("First").page(PageButton::kOk, {{"NAME", "Alina"}}).cancel();
  frame.run_command(kModifyRecords);
  EXPECT_THAT(backups(), IsEmpty());
  EXPECT_EQ(frame.undo_label(), "&Undo modify record 2");

  // A stray backup, as a killed session leaves it, goes at the next load.
  write_file(dir.file(".notes.dbf.tally-undo"), "left over");
  ui.file(definition);
  frame.run_command(kLoadHeader);
  EXPECT_THAT(backups(), IsEmpty());
  EXPECT_FALSE(frame.can_undo()) << "a load forgets the changes";
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A Reindex replaces the index files a pack kept: the pack's undo goes with
// them. The record changes kept are not touched by it.
TEST_F(UndoTest, AReindexEndsTheUndoOfAPack) {
  ui.choose("Pack: remove 1 deleted records, keep 2");
  frame.run_command(kPackTable);
  ASSERT_EQ(frame.undo_label(), "&Undo pack");
  frame.run_command(kReindex);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_THAT(backups(), IsEmpty());
  EXPECT_FALSE(frame.can_undo());
  const Files before = files();
  ui.choose("First").page(PageButton::kOk, {{"NAME", "Alina"}}).cancel();
  frame.run_command(kModifyRecords);
  frame.run_command(kReindex);
  EXPECT_EQ(frame.undo_label(), "&Undo modify record 2");
  frame.undo();
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(files().table, before.table);
  expect_indices_match_table();
}

// An import undone after another program added a record: refused, the
// files left as they are (the backups go).
TEST_F(UndoTest, AnImportIsNotUndoneOverAnotherProgramsWrite) {
  const std::string sdf = dir.file("in.sdf");
  write_file(sdf, "0004Aaron     \r\n");
  ui.file(sdf).choose("Overwrite old records").choose("Yes, really overwrite!");
  frame.run_command(kImportSdf);
  ASSERT_EQ(frame.undo_label(), "&Undo import");
  {
    Database other;
    ASSERT_TRUE(other.load_definition(definition, LockMode::kExclusive));
    ASSERT_EQ(other.append_record(" 0008Hal                 "), ChangeStatus::kDone);
    other.end_command();
  }
  const Files written = files();
  clear_messages();
  frame.undo();
  EXPECT_THAT(message_texts(),
              ElementsAre("The change cannot be undone: notes.dbf was changed by another program since"));
  EXPECT_EQ(files(), written);
  EXPECT_THAT(backups(), IsEmpty());
}

TEST_F(UndoTest, NothingToUndoWithoutAChange) {
  frame.undo();
  EXPECT_THAT(message_texts(), ElementsAre("Nothing to undo"));
}

}  // namespace
}  // namespace tally
