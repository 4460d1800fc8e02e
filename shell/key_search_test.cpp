// Finding a record by what the user types, on the example database: Match
// of the Modify chooser, Select's "start of the key" and the browse grid's
// key jump all land on the first key that starts with the typed text, or
// else on the next higher key, with the text compared as the index
// compares its keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "db/database.h"
#include "index/index_file.h"
#include "shell/browse_rows.h"
#include "shell/key_chooser.h"
#include "shell/menu.h"
#include "support/error_sink.h"
#include "support/ui.h"
#include "testing/example_shell_test.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::message_texts;

constexpr const char* kModify = "choose First^Last^Previous^Next^Match^Search^Again^Select^Current^Delete";
constexpr const char* kMatchPrompt = "ask Enter string to match to current index\n";
constexpr std::size_t kCustnoLength = 6;
constexpr std::size_t kNameOffset = 6;
constexpr std::size_t kNameLength = 30;

class KeySearchTest : public tally::testing::ExampleShellTest {
 protected:
  void use_index(const std::string& label) {
    ui.choose(label);
    run(kChangeIndex);
    ui.dialogs.clear();
    clear_messages();
  }
  // Runs "&Modify records", "Match" of `typed`, scripted for a form to
  // open or not as `expect_form` says; answers the customer number shown by
  // the form it opened, or "" when none opened.
  std::string match(const std::string& typed, bool expect_form) {
    ui.dialogs.clear();
    ui.choose("Match").text(typed);
    if (expect_form) ui.page(PageButton::kCancel);
    ui.cancel();
    run(kModifyRecords);
    if (ui.dialogs.size() < 3 || ui.dialogs[2].substr(0, 5) != "page ") return "";
    const std::string& page = ui.dialogs[2];
    return page.substr(5, page.find('|') - 5);
  }
};

// Every live customer number, typed as it is shown (without the padding)
// and with a trailing blank, opens its own record.
TEST_F(KeySearchTest, MatchOpensEveryCustomerByItsNumber) {
  const std::vector<std::string> stored = records();
  int tried = 0;
  for (uint32_t n = 1; n <= stored.size(); ++n) {
    if (stored[n - 1][0] == '*') continue;
    const std::string number = field_text(n, 0, kCustnoLength);
    for (const std::string& typed : {number, number + " "}) {
      SCOPED_TRACE("typed '" + typed + "'");
      EXPECT_EQ(match(typed, true), number);
      EXPECT_THAT(message_texts(), IsEmpty());
    }
    ++tried;
  }
  EXPECT_EQ(tried, 29);
}

// index x typed text -> the record the form opens (its customer number), or
// "" with the message when every key is below the text.
TEST_F(KeySearchTest, TypedTextIsComparedAsTheIndexComparesItsKeys) {
  struct Case {
    const char* index;
    const char* typed;
    const char* custno;
  } cases[] = {
      // [CUSTNO] keeps case: a prefix, a deleted number (the next live
      // one), a short prefix, small letters sorting after every capital.
      {"custno.idc", "C1012", "C1012"},
      {"custno.idc", "C1020", "C1021"},
      {"custno.idc", "C101", "C1010"},
      {"custno.idc", "C", "C1001"},
      {"custno.idc", "C0", "C1001"},
      {"custno.idc", "c1012", ""},
      // STRUPR [NAME] folds case, so the typed text is folded too.
      {"name.idc", "jarvis", "C1012"},
      {"name.idc", "JARVIS", "C1012"},
      {"name.idc", "Jarvis & Co", "C1012"},
      {"name.idc", "jA", "C1012"},
      {"name.idc", "ab", "C1025"},
      {"name.idc", "abbo", "C1001"},
      {"name.idc", "mc", "C1006"},
      {"name.idc", "Mo", "C1016"},
      {"name.idc", "de v", "C1003"},
      {"name.idc", "VAN", "C1015"},
      {"name.idc", "Lz", "C1006"},
      {"name.idc", "zz", ""},
  };
  std::string current;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " typed '" + c.typed + "'");
    if (current != c.index) use_index(current = c.index);
    clear_messages();
    EXPECT_EQ(match(c.typed, *c.custno != '\0'), c.custno);
    if (*c.custno != '\0') {
      EXPECT_THAT(message_texts(), IsEmpty());
    } else {
      EXPECT_THAT(message_texts(),
                  ElementsAre(std::string("No key of the index starts with or follows ") + c.typed));
    }
  }
}

TEST_F(KeySearchTest, MatchWithoutAnIndexSaysSoBeforeAskingForTheKey) {
  use_index("NO INDEX");
  ui.choose("Match").cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, kModify));
  EXPECT_THAT(message_texts(), ElementsAre("Must specify an index first"));
}

// Select's box for the start of a key, on an index longer than the window
// of keys it shows, and the browse grid's key jump: the first key at or
// after the folded text.
TEST_F(KeySearchTest, SelectAndTheBrowseJumpFoldCaseAsTheIndexDoes) {
  use_index("name.idc");
  Database& db = *frame.database();
  IndexFile& index = *db.current_index();
  BrowseRows rows(db);
  ASSERT_TRUE(rows.refresh());
  struct Case {
    const char* typed;
    uint32_t record;
  } cases[] = {{"jarvis", 12}, {"JARVIS", 12}, {"mC", 6}, {"ab", 25}, {"Lz", 6}, {"zz", 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    ui.key_windows.clear();
    KeyChoice prefix;
    prefix.kind = KeyChoice::Kind::kPrefix;
    prefix.prefix = c.typed;
    ui.key(prefix).key(KeyChoice{});
    EXPECT_EQ(select_by_key(index, ui, 5), 0u);
    ASSERT_EQ(ui.key_windows.size(), 2u);
    const KeyWindow& shown = ui.key_windows[1];
    std::string expected = field_text(c.record, kNameOffset, kNameLength);
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_LT(shown.current, shown.keys.size());
    EXPECT_EQ(shown.keys[shown.current].substr(0, expected.size()), expected);
    const long long row = rows.jump(c.typed);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows.record_at(static_cast<std::uint32_t>(row)), c.record);
  }
}

}  // namespace
}  // namespace tally
