/*
 * Runs change_definition over short definition texts and compares the whole result byte for byte,
 * so a wrongly altered byte shows as well as a missed change. fates() describes the six fields
 * before and after, and the fixture's changed() makes the call and folds its outcome into one
 * string, "refused" standing for a false answer. The paths name no files made here: t.hdc turns up
 * in messages, and t.dbf is what a lookup's LU_DBF is compared with.
 */
#include "db/definition_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expr/environment.h"
#include "index/lookup.h"
#include "support/error_sink.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;

// The fields of the table the cases alter: NAME C(12), CITY C(10),
// AMOUNT N(8,2), A C(1) (a one-letter name, as the calculation markers),
// LOG C(4) (an operator's name), FAX C(8).
std::vector<FieldFate> fates(const std::vector<std::pair<std::string, std::string>>& renames,
                             const std::vector<std::string>& drops = {}) {
  std::vector<FieldFate> out;
  // The order matters: TypeAndLengthLinesFollowTheTable reaches NAME, CITY and AMOUNT as elements
  // 0, 1 and 2.
  for (FieldShape f : std::vector<FieldShape>{{"NAME", 'C', 12, 0}, {"CITY", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2},
                                              {"A", 'C', 1, 0}, {"LOG", 'C', 4, 0}, {"FAX", 'C', 8, 0}}) {
    // Both shapes start equal, so a field that neither list names counts as unchanged.
    FieldFate fate{f.name, false, f, f};
    for (const auto& [from, to] : renames)
      if (from == f.name) fate.now.name = to;
    for (const std::string& drop : drops)
      if (drop == f.name) fate.dropped = true;
    out.push_back(fate);
  }
  return out;
}

class DefinitionChange : public ::testing::Test {
 protected:
  // With the lookup functions installed, words such as LU_DBF and LU_FIELD count as operators and
  // not as field names.
  DefinitionChange() { install_lookup_functions(environment_); }

  std::string changed(const std::string& text, const std::vector<FieldFate>& f,
                      const std::vector<FieldShape>& added = {}) {
    // If change_definition answered true without writing out, this seed would come back and fail
    // the comparison.
    std::string out = "untouched";
    // Leaves only this call's reports for message_texts() to give.
    testing::clear_messages();
    if (!change_definition(text, "t.hdc", "t.dbf", f, added, environment_, out)) return "refused";
    return out;
  }

  ExprEnvironment environment_;
};

// In the lookup of t.dbf, CITY stands in two strings: the one after LU_FIELD becomes TOWN, the one
// after LU_KEY stays. In (A STRCAT "x")*A only the A inside the parentheses is a field; the one
// after the star is a marker. A bare CITY renamed to AND becomes [AND], since AND alone would read
// as the operator.
TEST_F(DefinitionChange, RenamesEveryPlaceThatNamesTheField) {
  struct Case {
    const char* name;
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"a bare word of a key", "INDEX=c.idx STRUPR CITY\nNCITY\n", "CITY", "TOWN", "INDEX=c.idx STRUPR TOWN\nNTOWN\n"},
      {"letter case of the use", "INDEX=c.idx city\nNcity\n", "CITY", "TOWN", "INDEX=c.idx TOWN\nNTOWN\n"},
      {"brackets with a part", "INDEX=c.idx [CITY 2 3] STRCAT [ CITY,1,2]\nNNAME\n", "CITY", "TOWN",
       "INDEX=c.idx [TOWN 2 3] STRCAT [ TOWN,1,2]\nNNAME\n"},
      {"a string is no field", "INDEX=c.idx \"CITY\" STRCAT CITY\nNNAME\n", "CITY", "TOWN",
       "INDEX=c.idx \"CITY\" STRCAT TOWN\nNNAME\n"},
      {"a longer word is another name", "INDEX=c.idx CITYX STRCAT CITY_\nNNAME\n", "CITY", "TOWN",
       "INDEX=c.idx CITYX STRCAT CITY_\nNNAME\n"},
      {"a new name that is an operator's goes in brackets", "INDEX=c.idx STRUPR CITY\nNNAME\n", "CITY", "AND",
       "INDEX=c.idx STRUPR [AND]\nNNAME\n"},
      {"a field named like an operator is reached only in brackets", "INDEX=l.idx LOG [LOG]\nNNAME\n", "LOG", "LG",
       "INDEX=l.idx LOG [LG]\nNNAME\n"},
      {"the calculation markers are no field", "NA\n(A STRCAT \"x\")*A\n", "A", "B", "NB\n(B STRCAT \"x\")*A\n"},
      {"a never-applied calculation keeps its marker", "NNAME\n([A])*Q\n", "A", "B", "NNAME\n([B])*Q\n"},
      {"the lookup of the table itself",
       "NNAME\n(LU_DBF \"t.dbf\", LU_IDC \"c.idx\", LU_KEY \"CITY\", LU_FIELD \"CITY\")\n", "CITY", "TOWN",
       "NNAME\n(LU_DBF \"t.dbf\", LU_IDC \"c.idx\", LU_KEY \"CITY\", LU_FIELD \"TOWN\")\n"},
      {"a lookup of another table", "NNAME\n(LU_DBF \"other.dbf\", LU_IDC \"c.idx\", LU_FIELD \"CITY\")\n", "CITY",
       "TOWN", "NNAME\n(LU_DBF \"other.dbf\", LU_IDC \"c.idx\", LU_FIELD \"CITY\")\n"},
      {"the N line keeps what follows the name", "  NCITY  old note\r\nPCity:\r\n", "CITY", "TOWN",
       "  NTOWN  old note\r\nPCity:\r\n"},
      {"nothing after the field section", "NNAME\n\nNCITY\n(CITY)\n", "CITY", "TOWN", "NNAME\n\nNCITY\n(CITY)\n"},
      {"a comment line of the settings", "* CITY here\nNCITY\n", "CITY", "TOWN", "* CITY here\nNTOWN\n"},
      {"after Ctrl-Z", "NCITY\n\x1ANCITY\n", "CITY", "TOWN", "NTOWN\n\x1ANCITY\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed(c.text, fates({{c.from, c.to}})), c.want);
  }
}

TEST_F(DefinitionChange, TypeAndLengthLinesFollowTheTable) {
  std::vector<FieldFate> f = fates({});
  f[2].now = {"AMOUNT", 'N', 12, 3};  // A T line there, an L line with decimals.
  f[0].now = {"NAME", 'C', 30, 0};    // An L line without decimals.
  f[1].now = {"CITY", 'D', 8, 0};     // No T line: one is added.
  // NAME keeps its type, so it gets L30 but no T line. CITY gets TD straight after its N line,
  // ahead of R4, but no L line, as it had none.
  EXPECT_EQ(changed("NNAME\nL12\nNCITY\nR4\nNAMOUNT\nTN\nL8.2\n", f),
            "NNAME\nL30\nNCITY\nTD\nR4\nNAMOUNT\nTN\nL12.3\n");
  f = fates({});
  f[2].now = {"AMOUNT", 'C', 8, 0};
  // A character field has no decimals, so L8.2 becomes L8; the T line keeps its leading blanks.
  EXPECT_EQ(changed("NAMOUNT\n  TN\nL8.2\n", f), "NAMOUNT\n  TC\nL8\n");
}

// With HIGH=4 and rows numbered from 3, R3 to R6 are the first page and R7 to R10 the second. The
// last row in use is R8, so PHONE takes R9, NOTE takes R10 and RATE opens a third page at R11. The
// new lines go in before the bar that ends the field section.
TEST_F(DefinitionChange, AddedFieldsGoBelowTheLastRowOfTheLastPage) {
  const std::vector<FieldShape> added = {{"PHONE", 'C', 15, 0}, {"NOTE", 'C', 40, 0}, {"RATE", 'N', 6, 2}};
  // Two pages of four rows; the second page's fields start at column 20.
  EXPECT_EQ(changed("HIGH=4\r\nNNAME\r\nC12\r\nR3\r\nNCITY\r\nC20\r\nR7\r\nNFAX\r\nC40\r\nR8\r\n|end\r\n", fates({}),
                    added),
            "HIGH=4\r\nNNAME\r\nC12\r\nR3\r\nNCITY\r\nC20\r\nR7\r\nNFAX\r\nC40\r\nR8\r\n"
            "NPHONE\r\nTC\r\nL15\r\nC20\r\nR9\r\n"
            "NNOTE\r\nTC\r\nL40\r\nC20\r\nR10\r\nV20\r\n"
            "NRATE\r\nTN\r\nL6.2\r\nC20\r\nR11\r\n|end\r\n");
  // A last line without its line end gets one; a prompt needs its room
  // left of the box (no C line: column 1).
  EXPECT_EQ(changed("NNAME", fates({}), {{"PHONE", 'C', 15, 0}}), "NNAME\r\nNPHONE\r\nTC\r\nL15\r\nC7\r\nR4\r\n");
}

TEST_F(DefinitionChange, ADroppedFieldInUseIsRefusedNamingWhere) {
  struct Case {
    const char* name;
    const char* text;
    const char* drop;
    const char* message;
  } cases[] = {
      {"a key", "INDEX=c.idx STRUPR [CITY 1 3]\nNNAME\n", "CITY",
       "Field CITY cannot be dropped: the key of index c.idx uses it (STRUPR [CITY 1 3])"},
      {"a calculation", "NNAME\n(FAX STRCAT NAME)*M\n", "FAX",
       "Field FAX cannot be dropped: the calculation of field NAME uses it ((FAX STRCAT NAME)*M)"},
      {"the form", "NNAME\nPName\nNFAX\n", "FAX", "Field FAX cannot be dropped: it is on the form (line 3 of t.hdc)"},
      {"a lookup of the table itself", "NNAME\n(LU_DBF \"t.dbf\", LU_IDC \"c.idx\", LU_FIELD \"FAX\")\n", "FAX",
       "Field FAX cannot be dropped: the calculation of field NAME uses it "
       "((LU_DBF \"t.dbf\", LU_IDC \"c.idx\", LU_FIELD \"FAX\"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed(c.text, fates({}, {c.drop})), "refused");
    EXPECT_THAT(testing::message_texts(), ElementsAre(c.message));
  }
  // Not named anywhere: dropped without a word.
  EXPECT_EQ(changed("INDEX=c.idx [CITY]\nNNAME\n", fates({}, {"FAX"})), "INDEX=c.idx [CITY]\nNNAME\n");
}

}  // namespace
}  // namespace tally
