#include "db/database.h"

#include "dbf/codepage.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "support/error_sink.h"
#include "support/parallel.h"
#include "support/ui.h"
#include "support/ascii_case.h"
#include "testing/database_fixture.h"
#include "testing/scripted_ui.h"
#include "testing/test_database.h"
#include "testing/testing.h"
#include "index/index_file.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::DatabaseTest;
using tally::testing::Entries;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::TempDir;
using tally::testing::sorted;
using tally::testing::write_file;


// --- Definitions --------------------------------------------------------------

TEST_F(DatabaseTest, LoadFailuresNameTheirCause) {
  make_database({{"C001", "Alpha"}});
  const std::string missing = dir_.file("missing.dbf");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"no fields", "DBF=" + table_ + "\n", "No fields defined in HDC file " + hdc_},
      {"DBF= without name", "DBF=\nNCUSTNO\n", "No DBF filename: DBF=\n"},
      {"INDEX= without key", "INDEX=x.idc\nNCUSTNO\n", "Could not read legal index file definition: "},
      {"table missing", "DBF=" + missing + "\nNCUSTNO\n", "Could not open file " + missing + "\n"},
      {"unknown field", "DBF=" + table_ + "\nNCUSTNO\nNPHONE\n", "Field PHONE is not in file " + table_},
      {"wrong length", "DBF=" + table_ + "\nNCUSTNO\nL5\n", "Length incorrect for field CUSTNO (should be 4)"},
      {"nameless without prompt", "DBF=" + table_ + "\nN\nC3\nNCUSTNO\n",
       "Field with no name or prompt before line NCUSTNO\n"},
      {"nameless at the end", "DBF=" + table_ + "\nNCUSTNO\nN\nP\n", "Field with no name or prompt before line "},
      {"unknown codepage", "DBF=" + table_ + "\nCODEPAGE=cp999\nNCUSTNO\n", "Unknown codepage cp999 in " + hdc_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.load_definition(hdc_));
    Table* loaded = db_.table();
    tally::testing::clear_messages();
    write_file(hdc_, c.text);
    EXPECT_FALSE(db_.load_definition(hdc_));
    EXPECT_THAT(message_texts(), ElementsAre(c.message));
    // The definition loaded before stays, table and all.
    EXPECT_TRUE(db_.loaded());
    EXPECT_EQ(db_.table(), loaded);
    EXPECT_EQ(db_.table_name(), table_);
    write_file(hdc_, definition_text());
  }
}

TEST_F(DatabaseTest, LoadBuildsTheFormFromTheFieldLines) {
  make_database({});
  write_file(hdc_,
             "DBF=" + table_ + "\nWIDE=78\n"
             "N\nP-- Customer --\nC2\nR3\n"  // A label first: text, no field.
             "NNAME\nPName:\nC52\nR4\n"      // Length 10 fits: visible 10.
             "NJOINED\nPSince\nTD\nR21\n"    // Row 21 with HIGH 18: a second page.
             "NCUSTNO\nT\nV3\n"              // Bare "T": text editor; placed where JOINED is.
             "(\"X\")*Q\n"                   // "*" and another letter: never.
             "\n"                            // A blank line ends the fields.
             "NQTY\nL99\n");
  ASSERT_TRUE(db_.load_definition(hdc_));
  EXPECT_THAT(message_texts(), IsEmpty());
  const auto& items = db_.editor()->field_editors();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0]->has_field());
  EXPECT_EQ(items[0]->prompt(), "-- Customer --");
  EXPECT_EQ(items[0]->row(), 0);
  EXPECT_EQ(items[0]->column(), 1);

  struct Expect {
    const char* prompt;
    int row, column, visible, length, mode;
    bool date;
  } expect[] = {
      {"Name:", 1, 51 - 5, 10, 10, kCalcNever, false},
      {"Since", 18, 51 - 5, 8, 8, kCalcNever, true},
      {"CUSTNO", 18, 51 - 6, 3, 4, kCalcNever, false},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expect[i].prompt);
    const FieldEditor& item = *items[i + 1];
    EXPECT_EQ(item.prompt(), expect[i].prompt);
    EXPECT_EQ(item.row(), expect[i].row);
    EXPECT_EQ(item.column(), expect[i].column);
    EXPECT_EQ(item.display_width(), expect[i].visible);
    EXPECT_EQ(item.field_length(), expect[i].length);
    EXPECT_EQ(item.calc_mode(), expect[i].mode);
    EXPECT_EQ(dynamic_cast<const DateFieldEditor*>(&item) != nullptr, expect[i].date);
  }
  EXPECT_EQ(db_.editor()->page_count(), 2);
  EXPECT_EQ(db_.editor()->title(), table_);
  // The editor's rectangle: bottom = top + 2 + high, right = left + 1 + wide.
  EXPECT_EQ(db_.editor()->bottom() - db_.editor()->top(), 20);
  EXPECT_EQ(db_.editor()->right() - db_.editor()->left(), 79);
  EXPECT_TRUE(db_.loaded());
  EXPECT_EQ(db_.current_index(), nullptr);
}

TEST_F(DatabaseTest, VisibleWidthIsCutToTheFormsWidth) {
  // A table of its own with a 40-character field.
  const std::string wide_hdc = dir_.file("wide.hdc");
  write_file(wide_hdc, "NLONG\nL40\nNSHORT\nL40\n");
  ASSERT_TRUE(db_.create_table_from_definition(wide_hdc));
  write_file(wide_hdc, "NLONG\nC52\nR3\nNSHORT\nV10\n");
  ASSERT_TRUE(db_.load_definition(wide_hdc));
  const auto& items = db_.editor()->field_editors();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->display_width(), 78 - 51 - 3);
  EXPECT_EQ(items[1]->display_width(), 10);
  EXPECT_EQ(db_.table_name(), dir_.file("wide.dbf"));
}

TEST_F(DatabaseTest, MissingSecondIndexLeavesTheFirstCurrent) {
  make_database({{"C001", "Alpha"}});
  std::filesystem::remove(name_idc_);
  ASSERT_TRUE(db_.load_definition(hdc_));
  EXPECT_THAT(message_texts(), ElementsAre("Could not open index file " + name_idc_));
  EXPECT_EQ(db_.current_index(), &custno_index());
  EXPECT_FALSE(name_index().usable());
}

TEST_F(DatabaseTest, CreateTableFromDefinition) {
  // The second field has no "L" line: it takes the first one's length. A
  // label adds no field; "T" gives the type letter.
  write_file(hdc_, "DBF=" + table_ + "\nTOP=5\nINDEX=" + custno_idc_ + " [CODE]\n"
             "NCODE\nL6\nNname\nTF\nN\nPlabel\nL3\nNQTY\nTN\n|\nNLATER\nL9\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc_));
  EXPECT_FALSE(db_.loaded());
  const std::string bytes = read_file(table_);
  ASSERT_EQ(bytes.size(), 32u + 3 * 32 + 1);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 32 + 3 * 32 + 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 1 + 6 + 6 + 3);
  struct Field {
    const char* name;
    char type;
    int length;
  } fields[] = {{"CODE", 'C', 6}, {"NAME", 'F', 6}, {"QTY", 'N', 3}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(fields[i].name);
    const std::string d = bytes.substr(32 + 32 * i, 32);
    EXPECT_EQ(std::string(d.c_str()), fields[i].name);
    EXPECT_EQ(d[11], fields[i].type);
    EXPECT_EQ(d[16], fields[i].length);
    EXPECT_EQ(d[17], 0);
  }
  EXPECT_EQ(bytes.back(), '\r');
  // The index file is made empty: a superblock and no node.
  EXPECT_EQ(read_file(custno_idc_).size(), kSuperblockSize);

  // A second creation refuses and touches neither the table nor its index.
  write_file(custno_idc_, "keep me");
  tally::testing::clear_messages();
  EXPECT_FALSE(db_.create_table_from_definition(hdc_));
  EXPECT_THAT(message_texts(), ElementsAre("File " + table_ + " already exists"));
  EXPECT_EQ(read_file(table_), bytes);
  EXPECT_EQ(read_file(custno_idc_), "keep me");
}

TEST_F(DatabaseTest, DefaultTableNameWithADottedFolder) {
  const std::filesystem::path folder = dir_.path() / "data.v2";
  std::filesystem::create_directory(folder);
  const std::string hdc = (folder / "cust.hdc").string();
  write_file(hdc, "NCODE\nL6\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc));
  EXPECT_TRUE(std::filesystem::exists(folder / "cust.dbf"));
  ASSERT_TRUE(db_.load_definition(hdc));
  EXPECT_EQ(db_.table_name(), (folder / "cust.dbf").string());
}

// Decimals and the code page of a definition reach the created table's
// header; Header from DBF gives the decimals back; a load takes the code
// page from the definition, the header byte, a .cpg file or cp1252.
TEST_F(DatabaseTest, CreatedTablesCarryDecimalsAndTheirCodePage) {
  struct Case {
    const char* name;
    std::string setting;  // The CODEPAGE= line, or none.
    uint8_t mark;         // Header byte 29 written.
    std::string cpg;      // The .cpg file written beside, "" for none.
    std::string loaded;   // The page a load finds, and where from.
    CodepageSource source;
  };
  const Case cases[] = {
      {"no setting", "", 0x03, "", "cp1252", CodepageSource::kHeader},
      {"cp850", "CODEPAGE=CP850\n", 0x02, "", "cp850", CodepageSource::kDefinition},
      {"utf-8", "CODEPAGE=utf-8\n", 0x00, "UTF-8", "utf-8", CodepageSource::kDefinition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string hdc = dir.file("prices.hdc");
    write_file(hdc, c.setting + "NITEM\nL10\nNPRICE\nTN\nL10.2\nNQTY\nTN\nL5\n");
    ASSERT_TRUE(db_.create_table_from_definition(hdc));
    const std::string dbf = read_file(dir.file("prices.dbf"));
    ASSERT_GE(dbf.size(), 32u + 3 * 32);
    EXPECT_EQ(dbf.substr(12, 17), std::string(17, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(dbf[29]), c.mark);
    EXPECT_EQ(dbf.substr(30, 2), std::string(2, '\0'));
    EXPECT_EQ(dbf[32 + 32 + 16], 10);  // PRICE: length 10, 2 decimals.
    EXPECT_EQ(dbf[32 + 32 + 17], 2);
    EXPECT_EQ(dbf[32 + 64 + 17], 0);   // QTY: no decimals.
    EXPECT_EQ(std::filesystem::exists(dir.file("prices.cpg")), !c.cpg.empty());
    if (!c.cpg.empty()) EXPECT_EQ(read_file(dir.file("prices.cpg")), c.cpg);
    ASSERT_TRUE(db_.load_definition(hdc));
    EXPECT_EQ(db_.codepage().name(), c.loaded);
    EXPECT_EQ(db_.codepage_source(), c.source);

    FileHandle file;
    ASSERT_TRUE(file.open(dir.file("prices.dbf"), "rb"));
    Table table(file, 3);
    ASSERT_TRUE(table.read_header());
    const std::string out = dir.file("out.hdc");
    ASSERT_TRUE(Database::write_definition_from_table(table, out));
    EXPECT_THAT(read_file(out), ::testing::HasSubstr("NPRICE\r\nTN\r\nL10.2\r\n"));
    EXPECT_THAT(read_file(out), ::testing::HasSubstr("NQTY\r\nTN\r\nL5\r\n"));
  }
  // Without a mark, a .cpg file beside the table names the page; without
  // either, cp1252.
  TempDir dir;
  const std::string hdc = dir.file("t.hdc");
  write_file(hdc, "CODEPAGE=utf-8\nNITEM\nL10\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc));
  write_file(hdc, "NITEM\nL10\n");
  write_file(dir.file("t.cpg"), "850\r\n");
  ASSERT_TRUE(db_.load_definition(hdc));
  EXPECT_EQ(db_.codepage().name(), "cp850");
  EXPECT_EQ(db_.codepage_source(), CodepageSource::kCpg);
  std::filesystem::remove(dir.file("t.cpg"));
  ASSERT_TRUE(db_.load_definition(hdc));
  EXPECT_EQ(db_.codepage().name(), "cp1252");
  EXPECT_EQ(db_.codepage_source(), CodepageSource::kDefault);
}

// A calculated number is stored right-aligned and rounded to the field's
// decimals; one that does not fit refuses the record, which is not written.
TEST_F(DatabaseTest, WriteDefinitionFromTable) {
  const std::string hdc = dir_.file("three.hdc");
  write_file(hdc, "NNAME\nL10\nNADDRESS\nL30\nNJOINED\nTD\nL8\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc));
  FileHandle file;
  ASSERT_TRUE(file.open(dir_.file("three.dbf"), "rb"));
  Table table(file, 3);
  ASSERT_TRUE(table.read_header());
  const std::string out = dir_.file("out.hdc");
  ASSERT_TRUE(Database::write_definition_from_table(table, out));
  EXPECT_EQ(read_file(out),
            "NNAME\r\nTC\r\nL10\r\nC12\r\nR3\r\n"
            "NADDRESS\r\nTC\r\nL30\r\nC52\r\nR3\r\nV20\r\n"
            "NJOINED\r\nTD\r\nL8\r\nC12\r\nR4\r\n");
  // Written next to the table under its name, it loads as it is.
  const std::string beside = dir_.file("three.hdc");
  ASSERT_TRUE(Database::write_definition_from_table(table, beside));
  ASSERT_TRUE(db_.load_definition(beside));
  EXPECT_EQ(db_.editor()->field_editors().size(), 3u);
}

// --- Record operations ----------------------------------------------------------

// The write path without a form: whole records in, a status out, the
// entries following the flags from the record as stored to the new one.
TEST_F(DatabaseTest, RecordChangesFollowTheFlagsAndAnswerTheirStatus) {
  struct Case {
    const char* name;
    std::function<ChangeStatus(Database&)> change;
    ChangeStatus status;
    uint32_t record;           // The record changed.
    std::string stored;        // What the table holds for it afterwards.
    uint32_t count;            // The table's records afterwards.
  };
  const Case cases[] = {
      {"live to live moves the changed key",
       [](Database& db) { return db.write_record(2, record(' ', {"C009", "Bravo"})); }, ChangeStatus::kDone, 2,
       record(' ', {"C009", "Bravo"}), 3},
      {"live to deleted removes the stored record's entries (though edited)",
       [](Database& db) { return db.write_record(2, record('*', {"C008", "Edited"})); }, ChangeStatus::kDone, 2,
       record('*', {"C008", "Edited"}), 3},
      {"deleted to live adds the new record's entries",
       [](Database& db) { return db.write_record(3, record(' ', {"C007", "Back"})); }, ChangeStatus::kDone, 3,
       record(' ', {"C007", "Back"}), 3},
      {"deleted to deleted changes no index",
       [](Database& db) { return db.write_record(3, record('*', {"C006", "Still"})); }, ChangeStatus::kDone, 3,
       record('*', {"C006", "Still"}), 3},
      {"set_deleted keeps the bytes", [](Database& db) { return db.set_deleted(1, true); }, ChangeStatus::kDone, 1,
       record('*', {"C001", "Alpha", "", "", "", "", "", "19940215"}), 3},
      {"set_deleted live again", [](Database& db) { return db.set_deleted(3, false); }, ChangeStatus::kDone, 3,
       record(' ', {"C003", "Charlie", "", "", "", "", "", "19940215"}), 3},
      {"append", [](Database& db) { return db.append_record(record(' ', {"C010", "Delta"})); }, ChangeStatus::kDone,
       4, record(' ', {"C010", "Delta"}), 4},
      {"a record number past the table",
       [](Database& db) { return db.write_record(4, record(' ', {"C011"})); }, ChangeStatus::kFailed, 2,
       record(' ', {"C002", "Bravo", "", "", "", "", "", "19940215"}), 3},
      {"a record of the wrong length", [](Database& db) { return db.append_record(" C012"); },
       ChangeStatus::kFailed, 2, record(' ', {"C002", "Bravo", "", "", "", "", "", "19940215"}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {table_, custno_idc_, name_idc_}) std::filesystem::remove(path);
    make_database({{"C001", "Alpha"}, {"C002", "Bravo"}, {"*C003", "Charlie"}});
    EXPECT_EQ(c.change(db_), c.status);
    EXPECT_EQ(record_on_disk(c.record), c.stored);
    EXPECT_EQ(db_.table()->record_count(), c.count);
    expect_indices_consistent();
    EXPECT_THAT(message_texts(), IsEmpty());
    if (c.status == ChangeStatus::kDone) {
      EXPECT_EQ(db_.table()->current(), c.record);
      EXPECT_EQ(db_.record_bytes(), c.stored);
    }
  }
}

// A write that fails is reported, answered kFailed, and leaves the record
// buffer holding the record as stored.
TEST_F(DatabaseTest, AFailedRecordChangeLeavesTheStoredRecordInTheBuffer) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  const std::string stored = record_on_disk(2);
  const std::string before = read_file(custno_idc_);
  ASSERT_TRUE(db_.table_file().open(table_, "rb"));
  EXPECT_EQ(db_.write_record(2, record(' ', {"C009", "Bravo"})), ChangeStatus::kFailed);
  EXPECT_EQ(db_.record_bytes(), stored);
  EXPECT_EQ(read_file(custno_idc_), before);
  EXPECT_THAT(message_texts(), ElementsAre("Problem saving record", "Nothing was changed: " + table_ +
                                                                        " and its indices are as they were"));
}

TEST_F(DatabaseTest, SearchAndSearchAgain) {
  // In custno order: 4 (C001), 2 (C002, deleted), 3 (C003), 1 (C004).
  make_database({{"C004", "Abel"}, {"*C002", "Abbot"}, {"C003", "Cain"}, {"C001", "Adam"}});
  EXPECT_EQ(db_.search("[NAME] = \"A\""), SearchEnd::kFound);
  EXPECT_EQ(db_.table()->current(), 4u);
  EXPECT_EQ(std::string(db_.record_buffer()->data(), 4), "C001");
  // Again continues after it in index order; the deleted Abbot is skipped.
  EXPECT_EQ(db_.search_again(), SearchEnd::kFound);
  EXPECT_EQ(db_.table()->current(), 1u);
  EXPECT_EQ(db_.search_again(), SearchEnd::kNotFound);
  EXPECT_EQ(db_.table()->current(), 4u);  // Back to the first record.
  EXPECT_FALSE(db_.has_search_expression());
  EXPECT_EQ(db_.search_again(), SearchEnd::kFailed);
  EXPECT_THAT(message_texts(), ElementsAre("No search expression has been specified"));

  // Never true: the first record is current and the expression forgotten.
  tally::testing::clear_messages();
  ASSERT_TRUE(db_.set_current_index(nullptr));
  EXPECT_EQ(db_.search("[NAME] = \"Z\""), SearchEnd::kNotFound);
  EXPECT_EQ(db_.table()->current(), 1u);
  EXPECT_FALSE(db_.has_search_expression());
  EXPECT_THAT(message_texts(), IsEmpty());
  // Without an index the search runs in record order.
  EXPECT_EQ(db_.search("[NAME] = \"A\""), SearchEnd::kFound);
  EXPECT_EQ(db_.table()->current(), 1u);
  EXPECT_EQ(db_.search_again(), SearchEnd::kFound);
  EXPECT_EQ(db_.table()->current(), 4u);

  // A text that does not parse: the parser's message, no search.
  tally::testing::clear_messages();
  EXPECT_EQ(db_.search("[NAME] = "), SearchEnd::kFailed);
  EXPECT_FALSE(db_.has_search_expression());
  EXPECT_EQ(message_texts().size(), 1u);

  // A lookup whose table does not open reports and still gives a value: a
  // search that then finds none has failed, told apart from finding none.
  tally::testing::clear_messages();
  const std::string none = dir_.file("none.dbf");
  EXPECT_EQ(db_.search("(LU_DBF \"" + none + "\") = 1"), SearchEnd::kFailed);
  EXPECT_THAT(message_texts(), ::testing::Contains("Could not open file " + none + "\n"));
}

// The "Select" chooser over the current index is shell/key_chooser.h's.
TEST_F(DatabaseTest, MatchNeedsAnIndex) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}, {"C003", "Charlie"}});
  EXPECT_TRUE(db_.match("C002"));
  EXPECT_EQ(db_.table()->current(), 2u);

  ASSERT_TRUE(db_.set_current_index(nullptr));
  EXPECT_FALSE(db_.match("C002"));
  EXPECT_THAT(message_texts(), ElementsAre("Must specify an index first"));
}

TEST_F(DatabaseTest, ReindexWritesTheSameFilesOnOneCoreAndOnMany) {
  // Enough records for every core to have a share: repeated and unique
  // keys, keys that fold together, and deleted records between them.
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 30000; ++i) {
    std::string custno = std::to_string(i % 9000);
    if (i % 13 == 5) custno.insert(0, "*");
    static const char* const kNames[] = {"alpha", "Bravo", "ALPHA", "charlie", "Delta", "e"};
    records.emplace_back(custno, std::string(kNames[i % 6]) + std::to_string((i * 7919) % 1700));
  }
  make_database(records);
  struct Run {
    unsigned cores;
    std::string custno, name;
  } runs[] = {{1, {}, {}}, {8, {}, {}}, {3, {}, {}}};
  for (Run& run : runs) {
    set_worker_count(run.cores);
    ASSERT_TRUE(db_.rebuild_indices());
    run.custno = read_file(custno_idc_);
    run.name = read_file(name_idc_);
  }
  set_worker_count(0);
  for (const Run& run : runs) {
    SCOPED_TRACE(run.cores);
    EXPECT_TRUE(run.custno == runs[0].custno);
    EXPECT_TRUE(run.name == runs[0].name);
  }
  EXPECT_THAT(message_texts(), IsEmpty());
  expect_indices_consistent();
  // The current record is the last live one, as the one-core pass leaves it.
  EXPECT_EQ(db_.table()->current(), 30000u);
}

// Keys longer than 20 characters, which the entries keep apart, go in on
// every core too: the file is the one-core file; and the current record is
// the last live one though the last records are deleted.
TEST(DatabaseRebuild, LongKeysOnEveryCoreGiveTheOneCoreFile) {
  std::vector<std::string> records;
  for (int i = 0; i < 30000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%-30s", (std::string(i % 3 == 0 ? 22 : 9, 'k') + std::to_string(i % 7001)).c_str());
    records.push_back(i % 11 == 4 || i >= 29990 ? testing::deleted(name) : testing::live(name));
  }
  testing::LoadedTable t({{"NAME", 'C', 30}}, records, "STRUPR [NAME]");
  std::string files[3];
  const unsigned cores[3] = {1, 16, 5};
  for (int run = 0; run < 3; ++run) {
    set_worker_count(cores[run]);
    ASSERT_TRUE(t.db.rebuild_indices());
    files[run] = read_file(t.index);
    EXPECT_EQ(t.db.table()->current(), 29990u);
  }
  set_worker_count(0);
  EXPECT_TRUE(files[1] == files[0]);
  EXPECT_TRUE(files[2] == files[0]);
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(DatabaseTest, ReindexIsNotStoppedByAnEarlierMessage) {
  make_database({{"C001", "Alpha"}});
  // A message left over from before is not the rebuild's failure.
  report(1, "earlier trouble");
  EXPECT_TRUE(db_.rebuild_indices());
  expect_indices_consistent();
}

TEST_F(DatabaseTest, ReindexFailures) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  // A table shorter than its record count: the missing record is reported,
  // not indexed from stale bytes.
  const std::string bytes = read_file(table_);
  write_file(table_, bytes.substr(0, bytes.size() - 10));
  ASSERT_TRUE(db_.load_definition(hdc_));
  tally::testing::clear_messages();
  const std::string custno_before = read_file(custno_idc_);
  EXPECT_FALSE(db_.rebuild_indices());
  EXPECT_THAT(message_texts(), ElementsAre("Problem reading record", "Index files left as they were"));
  // The old index file stays, byte for byte, and no new one is left beside it.
  EXPECT_EQ(read_file(custno_idc_), custno_before);
  EXPECT_FALSE(std::filesystem::exists(custno_idc_ + ".new"));

  // A key expression that does not parse ends the rebuild at that index.
  write_file(table_, bytes);
  write_file(hdc_, "DBF=" + table_ + "\nINDEX=" + custno_idc_ + " [CUSTNO]\nINDEX=" + name_idc_ +
                       " [NOPE]\nNCUSTNO\n");
  ASSERT_TRUE(db_.load_definition(hdc_));
  tally::testing::clear_messages();
  EXPECT_FALSE(db_.rebuild_indices());
  EXPECT_THAT(message_texts(), ElementsAre("Unrecognised field name in the key of index " + name_idc_ + ": [NOPE",
                                           "Index files left as they were"));
  EXPECT_EQ(read_file(custno_idc_), custno_before);
}

TEST_F(DatabaseTest, ApplyCalcFollowsTheModes) {
  make_database({{"C001", "Alpha"}});
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  RecordBuffer& buffer = *db_.record_buffer();
  buffer.set_field(2, "2");
  buffer.set_field(3, "1.25");
  struct Case {
    int mask;
    const char* total;
    const char* added;
    const char* changed;
  } cases[] = {
      {0, "        ", "   ", "   "},
      {kCalcOnAdd, "    2.50", "ADD", "   "},
      {kCalcOnModify, "    2.50", "   ", "MOD"},
      {kCalcOnAdd | kCalcOnModify, "    2.50", "ADD", "MOD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    for (int f : {4, 5, 6}) buffer.set_field(f, "");
    EXPECT_TRUE(db_.apply_calc(c.mask));
    EXPECT_EQ(buffer.field_ref(4).text(), c.total);
    EXPECT_EQ(buffer.field_ref(5).text(), c.added);
    EXPECT_EQ(buffer.field_ref(6).text(), c.changed);
  }
}

// The calculations are rules of the definition, applied in the order the
// form shows their fields (row, then column), whether or not a form was
// ever shown: TWICE (row 3) is worked out before DOUBLE (row 5) reads it,
// though the definition lists DOUBLE first.
TEST_F(DatabaseTest, CalculationsApplyInTheFormsOrderWithoutAForm) {
  const std::string hdc = dir_.file("order.hdc");
  write_file(hdc, "NN\nTN\nL4\nR3\nC10\nNDOUBLE\nTN\nL6\nR5\n([TWICE] * 2)\nNTWICE\nTN\nL6\nR3\nC30\n([N] * 2)\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc));
  ASSERT_TRUE(db_.load_definition(hdc));
  ASSERT_EQ(db_.calculations().size(), 2u);
  EXPECT_EQ(db_.calculations()[0].field_index(), 2);  // TWICE
  EXPECT_EQ(db_.calculations()[1].field_index(), 1);  // DOUBLE
  RecordBuffer& buffer = *db_.record_buffer();
  buffer.clear();
  buffer.set_field(0, "   3");
  ASSERT_TRUE(db_.apply_calc(kCalcOnModify));
  EXPECT_EQ(buffer.field_ref(2).text(), "     6");
  EXPECT_EQ(buffer.field_ref(1).text(), "    12");
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

TEST_F(DatabaseTest, BetweenCommandsTheFilesAreLeftToOtherProgramsAndReadAgain) {
  make_database({{"C002", "Bravo"}});
  db_.end_command();
  {
    // Another program appends a record and rebuilds the indices, putting
    // new index files in place.
    Database other;
    ASSERT_TRUE(other.load_definition(hdc_, LockMode::kExclusive));
    RecordBuffer& buffer = *other.record_buffer();
    buffer.clear();
    buffer.set_field(0, "C001");
    buffer.set_field(1, "Alpha");
    ASSERT_TRUE(append_record(*other.table(), buffer));
    ASSERT_TRUE(other.rebuild_indices());
  }
  ASSERT_TRUE(db_.begin_command(LockMode::kShared));
  EXPECT_EQ(db_.table()->record_count(), 2u);
  ASSERT_TRUE(db_.first(true, true));
  EXPECT_EQ(db_.table()->current(), 2u) << "the replaced index, read again, leads with C001";

  // While this command holds the table, a writer elsewhere is refused.
  Database writer;
  EXPECT_FALSE(writer.load_definition(hdc_, LockMode::kExclusive));
  EXPECT_THAT(message_texts(), ElementsAre(table_ + " is in use by another program"));
  db_.end_command();
  EXPECT_TRUE(writer.load_definition(hdc_, LockMode::kExclusive));
  tally::testing::clear_messages();
  EXPECT_FALSE(db_.begin_command(LockMode::kShared));
  EXPECT_THAT(message_texts(), ElementsAre(table_ + " is in use by another program"));
}

}  // namespace
}  // namespace tally
