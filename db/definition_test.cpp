/*
 * Checks how a definition file is read: first the helpers that work on bare strings, then
 * read_definition on whole files. The ReadDefinition fixture writes a text to one file in a
 * temporary folder and reads it back into a Definition, which holds the table name, form geometry,
 * indices and entries in file order. Failures are checked through the messages and the code kept
 * by the error sink, whose messages the fixture clears before each of its tests.
 */
#include "db/definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "support/error_sink.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// Only what follows the last dot of the last path part is replaced: a.b.hdc loses .hdc alone,
// while data.v2/cust, whose dot is in the folder, gets .dbf added.
TEST(DefaultTableName, ReplacesTheExtensionOfTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* table;
  } cases[] = {
      {"cust.hdc", "cust.dbf"},
      {"cust", "cust.dbf"},
      {"a.b.hdc", "a.b.dbf"},
      // A dot in a folder name or a leading "./" is no extension.
      {"./cust", "./cust.dbf"},
      {"./cust.hdc", "./cust.dbf"},
      {"data.v2/cust", "data.v2/cust.dbf"},
      {"data.v2/cust.hdc", "data.v2/cust.dbf"},
      {"/srv/x.y/z/c.HDC", "/srv/x.y/z/c.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(default_table_name(c.path), c.table);
  }
}

// Blanks and a sign may come first, and reading stops at the first character that is no digit, so
// "  7x" gives 7. No digits give 0, and a value beyond int stops at INT_MAX or INT_MIN instead of
// wrapping.
TEST(DefinitionLine, IntegersReadAsTheirLeadingDigits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"12\n", 12}, {"  7x", 7}, {"-3", -3}, {"+4", 4}, {"", 0}, {"x1", 0}, {"\n", 0},
      {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(definition_line::to_int(c.text), c.value);
  }
}

// The text is what follows INDEX=. Its first word is the file; the key runs from the next word to
// the line end, keeping trailing blanks but not the line end itself.
TEST(DefinitionLine, IndexLineNeedsAFileAndAnExpression) {
  struct Case {
    const char* text;
    bool ok;
    const char* file;
    const char* key;
  } cases[] = {
      {"cust.idc [CUSTNO]\n", true, "cust.idc", "[CUSTNO]"},
      {"  name.idc   STRUPR [NAME] STRCAT [CITY]  \n", true, "name.idc", "STRUPR [NAME] STRCAT [CITY]  "},
      {"\tx.idc\tA", true, "x.idc", "A"},
      {"cust.idc\n", false, "", ""},
      {"cust.idc   \n", false, "", ""},
      {"\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DefinitionIndex index;
    ASSERT_EQ(definition_line::scan_index(c.text, index), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(index.file_name, c.file);
    EXPECT_EQ(index.key_text, c.key);
  }
}

class ReadDefinition : public ::testing::Test {
 protected:
  void SetUp() override { tally::testing::clear_messages(); }

  // Writes `text` (line ends as given) to a definition file and reads it.
  bool read(const std::string& text, Definition& d) {
    tally::testing::write_file(path_, text);
    return read_definition(path_, d);
  }

  // Must stay declared before path_, whose initialiser calls dir_.file(): members are initialised
  // in declaration order.
  TempDir dir_;
  std::string path_ = dir_.file("cust.hdc");
};

TEST_F(ReadDefinition, SettingsAndDefaults) {
  Definition d;
  ASSERT_TRUE(read("just a comment\r\nNCUSTNO\r\n", d));
  EXPECT_EQ(d.table_name, dir_.file("cust.dbf"));
  EXPECT_EQ(d.geometry.left, 0);
  EXPECT_EQ(d.geometry.top, 0);
  EXPECT_EQ(d.geometry.wide, 78);
  EXPECT_EQ(d.geometry.high, 18);
  EXPECT_TRUE(d.indices.empty());

  ASSERT_TRUE(read("  DBF=first.dbf\nDBF=  other.dbf trailing words\nTOP=2\nLEFT=3\nWIDE=60\nHIGH=9\n"
                   "HIGH=10\ntop=7\nINDEX=a.idc [A]\nINDEX=b.idc [B] STRCAT [A]\nNA\n",
                   d));
  // The last DBF= line wins, as with HIGH=, and only its first word counts. No folder is put
  // before it, unlike the default name.
  EXPECT_EQ(d.table_name, "other.dbf");
  EXPECT_EQ(d.geometry.top, 2);  // Keywords are case-sensitive: "top=" is a comment.
  EXPECT_EQ(d.geometry.left, 3);
  EXPECT_EQ(d.geometry.wide, 60);
  EXPECT_EQ(d.geometry.high, 10);
  ASSERT_EQ(d.indices.size(), 2u);
  EXPECT_EQ(d.indices[1].file_name, "b.idc");
  EXPECT_EQ(d.indices[1].key_text, "[B] STRCAT [A]");
  EXPECT_TRUE(tally::testing::messages().empty());
}

TEST_F(ReadDefinition, FieldEntries) {
  Definition d;
  ASSERT_TRUE(read("NCUSTNO\n"
                   "C20\n"
                   "R3\n"
                   "NNAME extra words\n"
                   "P  Name:\n"
                   "T\n"
                   "L30\n"
                   "V12\n"
                   "R5\n"
                   "(STRUPR [NAME])*A \t \n"
                   "N\n"
                   "P-- Account --\n"
                   "C4\n"
                   "R21\n"
                   "  NJOINED\n"
                   "TD\n"
                   "? a comment line\n",
                   d));
  // An N line opens an entry even when bare or indented: CUSTNO, NAME, a nameless label and
  // JOINED. The indexing below relies on this count.
  ASSERT_EQ(d.entries.size(), 4u);
  const DefinitionEntry& custno = d.entries[0];
  EXPECT_EQ(custno.name, "CUSTNO");
  EXPECT_EQ(custno.prompt, "CUSTNO");
  EXPECT_EQ(custno.type, 'C');
  EXPECT_FALSE(custno.length);
  // The file counts columns from 1 and rows from 3, but both are stored from 0: C20 is 19, R3 is 0
  // and R21 is 18.
  EXPECT_EQ(custno.column, 19);
  EXPECT_EQ(custno.row, 0);
  // The line that ended the entry is kept whole, line end included; it is empty for the last
  // entry, which the end of the file closes.
  EXPECT_EQ(custno.ended_at, "NNAME extra words\n");

  const DefinitionEntry& name = d.entries[1];
  EXPECT_EQ(name.name, "NAME");
  EXPECT_EQ(name.prompt, "  Name:");  // Leading blanks kept.
  EXPECT_EQ(name.type, '\n');         // A bare "T" takes the line end.
  EXPECT_EQ(name.length, 30);
  EXPECT_EQ(name.visible, 12);
  EXPECT_EQ(name.column, 19);  // Carried over.
  EXPECT_EQ(name.row, 2);
  EXPECT_EQ(name.calculation, "(STRUPR [NAME])*A");

  const DefinitionEntry& label = d.entries[2];
  EXPECT_EQ(label.name, "");
  EXPECT_EQ(label.prompt, "-- Account --");
  EXPECT_EQ(label.column, 3);
  EXPECT_EQ(label.row, 18);

  const DefinitionEntry& joined = d.entries[3];
  EXPECT_EQ(joined.type, 'D');
  // JOINED has no C or R line and so takes over the label's place.
  EXPECT_EQ(joined.column, 3);
  EXPECT_EQ(joined.row, 18);
  EXPECT_EQ(joined.ended_at, "");
  EXPECT_EQ(d.largest_row, 18);
}

// NB is a probe behind the line under test: one entry means that the line ended the field section,
// two that reading went on.
TEST_F(ReadDefinition, WhereTheFieldSectionEnds) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t entries;
  } cases[] = {
      {"blank line", "NA\n\nNB\n", 1},
      {"line of blanks", "NA\n   \t\nNB\n", 1},
      {"bar", "NA\n|\nNB\n", 1},
      {"Z", "NA\nZ end\nNB\n", 1},
      // Only the very first character counts for "|" and "Z".
      {"indented Z", "NA\n  Z\nNB\n", 2},
      {"end of file without line end", "NA\nNB", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Definition d;
    ASSERT_TRUE(read(c.text, d));
    EXPECT_EQ(d.entries.size(), c.entries);
  }
}

TEST_F(ReadDefinition, LongLinesComeInPieces) {
  // A prompt line of 2500 characters: the first 1999 are the prompt, the
  // rest is a line of its own (here a comment, as it starts with "x").
  const std::string prompt = "P" + std::string(2499, 'x');
  Definition d;
  ASSERT_TRUE(read("NA\n" + prompt + "\n", d));
  ASSERT_EQ(d.entries.size(), 1u);
  // The first 1999 characters less the leading P leave 1998; the other 501 form the comment line
  // and add no entry.
  EXPECT_EQ(d.entries[0].prompt, std::string(1998, 'x'));
}

TEST_F(ReadDefinition, Failures) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"no N line", "DBF=x.dbf\nTOP=1\n", "No fields defined in HDC file %"},
      {"empty file", "", "No fields defined in HDC file %"},
      {"DBF= without a word", "DBF=  \nNA\n", "No DBF filename: DBF=  \n"},
      {"INDEX= without expression", "INDEX=a.idc\nNA\n", "Could not read legal index file definition: "},
      {"INDEX= empty", "INDEX=\nNA\n", "Could not read legal index file definition: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tally::testing::clear_messages();
    Definition d;
    EXPECT_FALSE(read(c.text, d));
    std::string expected = c.message;
    // A closing percent sign stands for the definition's path, which is known only at run time.
    if (expected.back() == '%') expected = expected.substr(0, expected.size() - 1) + path_;
    EXPECT_THAT(tally::testing::message_texts(), ElementsAre(expected));
    EXPECT_EQ(tally::last_code(), 1);
  }

  // Drops the last case's message, so that only the missing file's is compared.
  tally::testing::clear_messages();
  Definition d;
  EXPECT_FALSE(read_definition(dir_.file("missing.hdc"), d));
  EXPECT_THAT(tally::testing::message_texts(), ElementsAre("Could not open file " + dir_.file("missing.hdc") + "\n"));
}

}  // namespace
}  // namespace tally
