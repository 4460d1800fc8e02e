/*
 * Exercises the export and both imports on small tables, checking the result, the messages and the
 * bytes left on disk. A typical test loads a table through LoadedTable, writes a source file with
 * write_table, patches raw bytes of it where a layout detail matters, runs the operation on t.db
 * and reads the files or t.records() back. Record literals are images of the stored fields, so
 * their columns must match the field specs. The last tests run both imports over folders of
 * ready-made tables through import_every_table, which checks each import and counts it.
 */
#include "transfer/dbf_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error_sink.h"
#include "testing/testing.h"
#include "db/database.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::clear_messages;
using testing::deleted;
using testing::FileSizeLimit;
using testing::FieldSpec;
using testing::live;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::table_records;
using testing::write_table;

// Six and four bytes plus the deletion flag make records of 11 bytes, the figure the size checks
// below multiply by. In "pear     3" the first six characters are NAME and the last four are QTY,
// right-aligned.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 6}, {"QTY", 'C', 4}};

// Reads a little-endian 32-bit number, as a table header stores its record count: bytes 02 00 00
// 00 give 2.
uint32_t u32_at(const std::string& bytes, std::size_t at) {
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended over the others, and
  // the top byte is widened to uint32_t before its shift so that it cannot run into the sign bit
  // of an int.
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// --- Export ---------------------------------------------------------------

TEST(DbfExport, WritesTheOpenTablesHeaderAndTheSelectedRecordsInIndexOrder) {
  // By NAME the order is apple, fig, kiwi, pear. The criterion drops pear (3), and apple passes
  // with 9 but is deleted, which leaves fig and kiwi, in the reverse of neither file nor typing
  // order by chance: fig is record 3 and kiwi record 4, while pear, record 1, would come last.
  LoadedTable t(kFields, {live("pear     3"), deleted("apple    9"), live("fig     12"), live("kiwi     7")}, "NAME");
  const std::string out = t.dir.file("OUT.DBF");
  ASSERT_TRUE(dbf_export(t.db, "QTY > 4", out));
  EXPECT_THAT(message_texts(), IsEmpty());

  const std::string source = read_file(t.table);
  const std::string copy = read_file(out);
  const std::size_t header = t.db.table()->header_length();
  // The exact size also pins that nothing, such as an end-of-file byte, follows the two records.
  // ASSERT stops the test here because the substr calls below rely on the length.
  ASSERT_EQ(copy.size(), header + 2 * 11);
  // Version, date, lengths and descriptors as in the open table; the
  // reserved bytes those of a new table, zeros but for the code page's mark
  // (cp1252, the table saying nothing).
  EXPECT_EQ(copy.substr(0, 4), source.substr(0, 4));
  // Bytes 4 to 7 hold the record count. It is checked apart from its neighbours because it must be
  // that of the copy, 2, and not the 4 of the source.
  EXPECT_EQ(u32_at(copy, 4), 2u);
  EXPECT_EQ(copy.substr(8, 4), source.substr(8, 4));
  // These are bytes 12 to 31: seventeen zeros reach byte 28, the code page mark stands at byte 29,
  // and two zeros fill 30 and 31.
  EXPECT_EQ(copy.substr(12, 20), std::string(17, '\0') + '\x03' + std::string(2, '\0'));
  EXPECT_EQ(copy.substr(32, header - 32), source.substr(32, header - 32));
  EXPECT_EQ(copy.substr(header), " fig     12 kiwi     7");
}

// Selecting nothing and having nothing to visit differ in the result but not in the file: both
// must leave a complete header with a count of 0 and no record bytes.
TEST(DbfExport, EmptySelectionsAndEmptyTablesGiveValidEmptyTables) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    const char* criterion;
    bool result;
  } cases[] = {
      {"a criterion that selects nothing succeeds", {live("pear     3")}, "QTY > 100", true},
      {"an empty table fails without a message", {}, "", false},
      {"a table of deleted records fails without a message", {deleted("pear     3")}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No index is named here, so the export goes in record order, which passes over deleted
    // records. That is why the table holding one deleted record behaves like the empty one.
    LoadedTable t(kFields, c.records);
    const std::string out = t.dir.file("OUT.DBF");
    EXPECT_EQ(dbf_export(t.db, c.criterion, out), c.result);
    EXPECT_THAT(message_texts(), IsEmpty());
    const std::string copy = read_file(out);
    const std::size_t header = t.db.table()->header_length();
    ASSERT_EQ(copy.size(), header);
    EXPECT_EQ(u32_at(copy, 4), 0u);
    // The header as the table has it, but that the copy names its code
    // page: the table has no mark, so cp1252.
    std::string expected = read_file(t.table).substr(0, header);
    expected[29] = '\x03';
    // The comparison starts at byte 8 to leave out the count, which is 1 in two of the source
    // tables and 0 in the copy.
    EXPECT_EQ(copy.substr(8), expected.substr(8));
  }
}

// Both targets name an open file by another path, one with a doubled slash and one through a
// symbolic link. A comparison of path strings would miss them and the export would destroy its own
// source or index.
TEST(DbfExport, RefusesToWriteOverTheOpenTableOrItsIndex) {
  LoadedTable t(kFields, {live("pear     3")}, "NAME");
  const std::string table_bytes = read_file(t.table);
  const std::string index_bytes = read_file(t.index);
  const std::string table_alias = t.dir.path().string() + "//T.DBF";
  const std::string index_alias = t.dir.file("LINK.IDX");
  std::filesystem::create_symlink(t.index, index_alias);
  EXPECT_FALSE(dbf_export(t.db, "", table_alias));
  EXPECT_FALSE(dbf_export(t.db, "", index_alias));
  EXPECT_THAT(message_texts(),
              ElementsAre("Cannot export to " + table_alias + ": that file is the table " + t.table,
                          "Cannot export to " + index_alias + ": that file is the index file " + t.index));
  EXPECT_EQ(read_file(t.table), table_bytes);
  EXPECT_EQ(read_file(t.index), index_bytes);
}

// --- Import ---------------------------------------------------------------

TEST(DbfImport, ByPositionCopiesRecordImagesCutOrPaddedToTheOpenTable) {
  // By position the field borders play no part. The 13 data bytes "abcdefghXY123" are cut to 10,
  // so in the open table NAME becomes "abcdef" and QTY "ghXY"; "abc" gets seven blanks.
  struct Case {
    const char* name;
    std::vector<FieldSpec> source_fields;
    std::vector<std::string> source_records;
    std::vector<std::string> expected;  // What follows the open table's record.
  } cases[] = {
      {"longer records are cut",
       {{"LONGNAME", 'C', 8}, {"CODE", 'C', 5}},
       {live("abcdefghXY123"), deleted("deleted!XY999"), live("12345678ZZ000")},
       {live("abcdefghXY"), live("12345678ZZ")}},
      {"shorter records are padded with blanks", {{"N", 'C', 3}}, {live("abc"), live("xyz")},
       {live("abc       "), live("xyz       ")}},
      {"a source without records adds none", {{"N", 'C', 3}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, {live("old      1")});
    const std::string source = t.dir.file("SRC.DBF");
    write_table(source, c.source_fields, c.source_records);
    ASSERT_TRUE(dbf_import(t.db, "", false, source));
    // The record already there must stay first, since an import without overwrite appends.
    std::vector<std::string> expected = {live("old      1")};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(t.records(), expected);
    EXPECT_THAT(message_texts(), IsEmpty());
  }
}

// By name each value goes through the rules of the field it goes into:
// numbers re-aligned and rounded, text from the source's page into the
// table's; a value that does not fit refuses the whole import, naming the
// record and the field.
TEST(DbfImport, ByNameConvertsEachValueByItsField) {
  // The fields take 6 + 8 + 4 + 8 + 1 = 27 bytes, hence the 27 blanks expected of a record without
  // a matching field. For AMOUNT, 1234.56 rounds to one decimal and is right-aligned in eight
  // characters as "  1234.6".
  const std::vector<FieldSpec> open_fields = {
      {"NAME", 'C', 6}, {"AMOUNT", 'N', 8, 1}, {"QTY", 'N', 4}, {"BORN", 'D', 8}, {"PAID", 'L', 1}};
  struct Case {
    const char* name;
    uint8_t table_mark;   // Byte 29 of the loaded table and of the source.
    uint8_t source_mark;
    std::vector<FieldSpec> source_fields;
    std::vector<std::string> source_records;
    std::vector<std::string> expected;  // Empty: refused with `message`.
    std::string message;
  } cases[] = {
      {"numbers rounded and re-aligned, names in another case", 0, 0,
       {{"amount", 'N', 10, 2}, {"Qty", 'N', 6}, {"name", 'C', 3}, {"born", 'D', 8}, {"paid", 'L', 1}},
       {live("   1234.56    42Ann19960201T"), deleted("      1.00     1Old19990101F"), live(std::string(19, ' ') + std::string(8, '\0') + " ")},
       // A date of the same type and width keeps its bytes, NULs too.
       {live("Ann   " "  1234.6" "  42" "19960201" "T"), live(std::string(18, ' ') + std::string(8, '\0') + " ")},
       ""},
      {"a number too wide", 0, 0, {{"AMOUNT", 'N', 12, 2}}, {live("        0.50"), live("123456789.00")}, {},
       "Record 2 of %s: Value 123456789.00 does not fit field AMOUNT"},
      {"a text too long", 0, 0, {{"NAME", 'C', 10}}, {live("Anna      "), live("Bartholome")}, {},
       "Record 2 of %s: the text of field NAME is longer than the 6 characters of field NAME"},
      {"a text that is no date", 0, 0, {{"BORN", 'C', 8}}, {live("19961301")}, {},
       "Record 1 of %s: Date 19961301 is not a valid date for field BORN"},
      {"text from cp1252 into cp850", 0x02, 0x03, {{"NAME", 'C', 6}}, {live("M\xFCller")},
       {live("M\x81ller" + std::string(21, ' '))}, ""},
      {"a character cp850 cannot hold", 0x02, 0x03, {{"NAME", 'C', 6}}, {live("\x80uro  ")}, {},
       "Record 1 of %s: Field NAME cannot hold the character \xE2\x82\xAC (U+20AC) in codepage cp850"},
      {"no field in common gives blank records", 0, 0, {{"X", 'C', 2}}, {live("ab"), live("cd")},
       {live(std::string(27, ' ')), live(std::string(27, ' '))}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table starts empty, so t.records() must equal the expected list alone. In the refused
    // cases that list is empty, which shows that a good first record, such as 0.50 before
    // 123456789.00, is not kept either.
    LoadedTable t(open_fields, {});
    if (c.table_mark != 0) {
      std::string table = read_file(t.table);
      table[29] = static_cast<char>(c.table_mark);
      testing::write_file(t.table, table);
      // The header is held in memory once loaded, so the patched mark takes effect only after
      // loading again.
      t.load();
    }
    const std::string source = t.dir.file("SRC.DBF");
    write_table(source, c.source_fields, c.source_records);
    // Names as other programs store them, in lower or mixed case.
    std::string bytes = read_file(source);
    // Descriptors are 32 bytes each after a 32-byte header and begin with the name, so the second
    // name starts at byte 64. The replacement has the same length and leaves the rest of the
    // descriptor as it was.
    for (std::size_t i = 0; i < c.source_fields.size(); ++i)
      bytes.replace(32 + 32 * i, c.source_fields[i].name.size(), c.source_fields[i].name);
    // A mark of 0 names no page, and the source's text is then taken to be in the loaded table's
    // page.
    bytes[29] = static_cast<char>(c.source_mark);
    testing::write_file(source, bytes);
    EXPECT_EQ(dbf_import_by_name(t.db, "", false, source), c.message.empty());
    std::string message = c.message;
    // The source's path is known only at run time, so the case holds a %s that is filled in here.
    if (const std::size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, source);
    EXPECT_EQ(message_texts(), message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
    EXPECT_EQ(t.records(), c.expected);
  }
}

// By position the bytes are copied as they are, which is right only when
// both tables keep their text in one page.
TEST(DbfImport, ByPositionRefusesATableInAnotherPage) {
  // The same letter is byte 0x81 in cp850 and 0xFC in cp1252. Copied as stored it would change its
  // meaning, so the import by position must refuse it, and the import by name of the same file
  // must deliver 0xFC even though type and width agree.
  LoadedTable t(kFields, {live("old      1")});
  const std::string source = t.dir.file("SRC.DBF");
  write_table(source, kFields, {live("M\x81ller   2")});
  std::string bytes = read_file(source);
  bytes[29] = 0x02;  // cp850; the loaded table names no page: cp1252.
  testing::write_file(source, bytes);
  EXPECT_FALSE(dbf_import(t.db, "", false, source));
  EXPECT_THAT(message_texts(), ElementsAre("Cannot import " + source + " by position: its text is in cp850, that of " +
                                           t.table + " in cp1252; an import by field name converts it"));
  EXPECT_EQ(t.records(), std::vector<std::string>{live("old      1")});
  ASSERT_TRUE(dbf_import_by_name(t.db, "", false, source));
  EXPECT_EQ(t.records(), (std::vector<std::string>{live("old      1"), live("M\xFCller   2")}));
}

TEST(DbfImport, TheCriterionIsParsedAndTestedOnTheSourceRecords) {
  for (bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "by name" : "by position");
    // Both imports have the same signature, so one body can test either through a function
    // pointer.
    auto import = by_name ? dbf_import_by_name : dbf_import;
    LoadedTable t(kFields, {live("old      1")});
    const std::string source = t.dir.file("SRC.DBF");
    write_table(source, {{"NAME", 'C', 6}, {"QTY", 'C', 4}, {"ONLYSRC", 'C', 1}},
                {live("pear     3Y"), live("fig     12N"), deleted("kiwi     7Y"), live("lime     5Y")});

    // ONLYSRC exists in the source alone, so this parses only against the source's fields. Of the
    // three records with Y, kiwi is deleted, which leaves pear and lime. The eleventh data byte is
    // cut by position and has no matching field by name.
    ASSERT_TRUE(import(t.db, "ONLYSRC = \"Y\"", false, source));
    EXPECT_THAT(t.records(), ElementsAre(live("old      1"), live("pear     3"), live("lime     5")));

    // A field only the open table has does not parse against the source:
    // nothing is imported, and with "overwrite" nothing is emptied either.
    LoadedTable u(kFields, {live("old      1")});
    write_table(u.dir.file("SRC.DBF"), {{"NAME", 'C', 6}, {"OTHER", 'C', 4}}, {live("pear     3")});
    const std::string before = read_file(u.table);
    // The overwrite flag is set to show the order of steps: the criterion must be parsed before
    // the table is emptied, or a typing error would cost the user the data.
    EXPECT_FALSE(import(u.db, "QTY > 0", true, u.dir.file("SRC.DBF")));
    EXPECT_FALSE(message_texts().empty());
    EXPECT_EQ(read_file(u.table), before);
  }
}

TEST(DbfImport, OverwriteEmptiesTheTableFirst) {
  LoadedTable t(kFields, {live("old      1"), deleted("gone     2")});
  const std::string source = t.dir.file("SRC.DBF");
  write_table(source, kFields, {live("new      3")});
  ASSERT_TRUE(dbf_import(t.db, "", true, source));
  EXPECT_THAT(t.records(), ElementsAre(live("new      3")));
  // The count held in memory must follow the file, and the deleted record must be gone along with
  // the live one.
  EXPECT_EQ(t.db.table()->record_count(), 1u);
}

TEST(DbfImport, RefusesToImportTheOpenTableIntoItself) {
  for (bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "by name" : "by position");
    LoadedTable t(kFields, {live("old      1")});
    const std::string before = read_file(t.table);
    const std::string alias = t.dir.path().string() + "/./T.DBF";
    // With overwrite, an undetected alias would empty the very table about to be read. The "/./"
    // makes the path differ as text while it names the same file.
    EXPECT_FALSE((by_name ? dbf_import_by_name : dbf_import)(t.db, "", true, alias));
    EXPECT_THAT(message_texts(), ElementsAre("Cannot import from " + alias + ": that file is the table " + t.table));
    EXPECT_EQ(read_file(t.table), before);
  }
}

// Cutting 5 bytes leaves 6 of the third 11-byte record, so two whole records remain; cutting 33
// leaves the header alone. The shortfall is reported, yet the import still succeeds with what is
// there.
TEST(DbfImport, ASourceShorterThanItsHeaderSaysGivesItsWholeRecordsAndSaysHowManyItLacks) {
  struct Case {
    const char* name;
    std::size_t cut;  // Bytes taken from the end of a three-record source.
    std::vector<std::string> imported;
    const char* held;
  } cases[] = {
      {"the last record cut short", 5, {live("one      1"), live("two      2")}, "2"},
      {"no record left", 3 * 11, {}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, {live("old      0")});
    const std::string source = t.dir.file("SRC.DBF");
    write_table(source, kFields, {live("one      1"), live("two      2"), live("three    3")});
    std::string bytes = read_file(source);
    bytes.resize(bytes.size() - c.cut);
    testing::write_file(source, bytes);
    EXPECT_TRUE(dbf_import(t.db, "", false, source));
    EXPECT_THAT(message_texts(), ElementsAre(source + ": its header counts 3 records, the file holds " + c.held +
                                             "; importing those"));
    std::vector<std::string> expected = {live("old      0")};
    expected.insert(expected.end(), c.imported.begin(), c.imported.end());
    EXPECT_EQ(t.records(), expected);
  }
}

TEST(DbfOnAFullDisk, ImportsAndExportsChangeNothingWhenAWriteFails) {
  std::vector<std::string> ten;
  // The image is ten characters long for one-digit numbers: "rec7" with five blanks and "7". A
  // two-digit number would make it twelve and break the columns.
  for (int i = 0; i < 10; ++i) ten.push_back(live("rec" + std::to_string(i) + "     " + std::to_string(i)));
  {
    SCOPED_TRACE("import");
    LoadedTable t(kFields, {live("old      0")});
    const std::string before = read_file(t.table);
    const std::string source = t.dir.file("SRC.DBF");
    write_table(source, kFields, ten);
    {
      // There is room for three whole records and 5 bytes of a fourth. One is taken by the old
      // record, so the import runs out of space partway through the ten. The block ends the limit
      // object before the checks.
      FileSizeLimit limit(t.db.table()->header_length() + 3 * 11 + 5);
      EXPECT_FALSE(dbf_import(t.db, "", false, source));
    }
    EXPECT_THAT(message_texts(), ElementsAre("Problem saving record"));
    EXPECT_EQ(read_file(t.table), before) << "cut back to the records it had";
    EXPECT_EQ(t.db.table()->record_count(), 1u);
  }
  {
    SCOPED_TRACE("export");
    LoadedTable t(kFields, ten);
    const std::string out = t.dir.file("OUT.DBF");
    // An older file under the target's name shows that the export does not write there directly:
    // it must survive the failure, and the ".new" file built beside it must be removed.
    testing::write_file(out, "an older file");
    {
      FileSizeLimit limit(t.db.table()->header_length() + 3 * 11 + 5);
      EXPECT_FALSE(dbf_export(t.db, "", out));
    }
    EXPECT_THAT(message_texts(), ElementsAre("Problem saving record"));
    EXPECT_EQ(read_file(out), "an older file") << "the output is put in place only when complete";
    EXPECT_FALSE(std::filesystem::exists(out + ".new"));
  }
}

// Every table in `dir` that the table layer opens imports without a fault,
// by position and by name: one record per live source record, or, where a
// value does not go into the loaded table's field or the pages differ by
// position, a refusal with one message and nothing imported. `imported`
// counts the imports.
void import_every_table(const std::string& dir, int& imported) {
  // The count goes out through a reference because ASSERT macros need a function returning void. A
  // failed ASSERT leaves this function only, and the caller then goes on to check the count.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".dbf" && ext != ".DBF") continue;
    SCOPED_TRACE(path);
    FileHandle file;
    ASSERT_TRUE(file.open(path, "rb"));
    Table probe(file, 3);
    if (!probe.read_header()) continue;
    // Live records as the flags in the file say, among the whole records
    // the file holds.
    const std::string bytes = read_file(path);
    const uint64_t header = probe.header_length();
    const uint64_t length = probe.record_length();
    uint32_t live_records = 0;
    bool whole = true;
    for (uint32_t n = 0; n < probe.record_count(); ++n) {
      // The 64-bit types keep the product from overflowing when a damaged header gives a large
      // count. With a header of 97 bytes and records of 11, record 2 spans bytes 119 to 129.
      const uint64_t at = header + n * length;
      if (at + length > bytes.size()) {
        whole = false;
        break;
      }
      if (bytes[at] != '*') ++live_records;
    }
    for (bool by_name : {false, true}) {
      // Each import gets a fresh, empty table, so the number of records afterwards is the number
      // imported.
      LoadedTable t({{"NAME", 'C', 20}, {"ID", 'C', 12}, {"DATE", 'C', 8}}, {});
      // Messages from probing the file must not count towards the single one expected of a
      // refusal.
      clear_messages();
      const bool ok = (by_name ? dbf_import_by_name : dbf_import)(t.db, "", false, path);
      // A file shorter than its header says is imported just to show that it does no harm; its
      // result is neither checked nor counted.
      if (!whole) continue;
      if (!ok) {
        EXPECT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
        EXPECT_EQ(t.records().size(), 0u);
        ++imported;
        continue;
      }
      EXPECT_EQ(t.records().size(), live_records);
      ++imported;
    }
  }
}

TEST(DbfImport, EveryQuirkTableThatOpensImports) {
  // Files that do not open as tables are skipped silently, so the exact count, two imports for
  // each of 28 tables, is what reveals one that stopped opening.
  int imported = 0;
  import_every_table(testing::quirks_dir(), imported);
  // All but the dBASE II table, which is refused.
  EXPECT_EQ(imported, 2 * 28);
}

TEST(DbfImport, EveryCorpusTableThatOpensImports) {
  const std::string corpus = testing::corpus_dir();
  // The corpus is optional: without it the test is skipped instead of failing.
  if (corpus.empty()) GTEST_SKIP() << testing::kNoCorpus;
  int imported = 0;
  import_every_table(corpus, imported);
  // The folder was found and most of its tables were taken.
  EXPECT_GT(imported, 2 * 30);
}

}  // namespace
}  // namespace tally
