/*
 * Drives the Modify, Add and Undelete commands through a scripted user interface and checks what
 * was shown, what was reported and which bytes the table holds afterwards. Each test queues its
 * answers on ui before run(), in the order the dialogs will ask for them; ui.dialogs then holds
 * the dialogs that really opened. The standard table has Carol, Alice and Bob as records 1, 2 and
 * 3, indexed by name, so index order is 2, 3, 1. Several tests run a second command to see that
 * the index followed the change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "shell/menu.h"
#include "testing/shell_test.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::deleted;
using tally::testing::live;
using tally::testing::message_texts;
using tally::testing::messages;

// The Modify chooser as ui.dialogs records it: the word "choose", then the choices joined by "^".
// Finding it again after a page shows that the command came back to the chooser.
constexpr const char* kModify = "choose First^Last^Previous^Next^Match^Search^Again^Select^Current^Delete";

class RecordCommandsTest : public tally::testing::ShellTest {
 protected:
  // Replaces the table by `records` and loads the definition again.
  void reload(const std::vector<std::string>& records) {
    write_database(records);
    ui.file(definition);
    run(kLoadHeader);
    // The load leaves its own traces in the script's log; they are dropped so that a test sees
    // only the command it runs.
    ui.dialogs.clear();
    clear_messages();
  }
};

// Modify tries the first record before it opens its chooser, so on an empty table it reports and
// returns with nothing asked. Undelete likewise ends in its own message without a dialog.
TEST_F(RecordCommandsTest, AnEmptyTableEndsTheCommandsAtOnce) {
  reload({});
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, IsEmpty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "Database appears to be empty");
  EXPECT_EQ(messages()[0].code, 0);
  clear_messages();
  run(kUndeleteRecords);
  EXPECT_THAT(ui.dialogs, IsEmpty());
  EXPECT_THAT(message_texts(), ElementsAre("No more deleted records found"));
}

TEST_F(RecordCommandsTest, OkNextWalksTheIndexAndStoresEachChangedRecord) {
  // The walk goes by name: 2, 3, 1. Alicia still sorts before Bob, so the next record after the
  // change is Bob. After Caroline there is no next record; modify_records() then treats the answer
  // as a plain OK and asks the chooser again.
  ui.choose("First")
      .page(PageButton::kOkNext, {{"NAME", "Alicia"}})
      .page(PageButton::kOkNext)
      .page(PageButton::kOkNext, {{"NAME", "Caroline"}})
      .cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, "page 0002|Alice|0", "page 0003|Bob|0", "page 0001|Carol|0", kModify));
  EXPECT_THAT(message_texts(), IsEmpty()) << "OK+Next on the last record only returns to the chooser";
  // The last field rises from 0 to 1 in the two records whose name changed. Bob was confirmed
  // unchanged and keeps 0.
  EXPECT_THAT(records(), ElementsAre(live("0001Caroline     1"), live("0002Alicia       1"), live("0003Bob          0")));
  // The index follows the new names.
  ui.dialogs.clear();
  // The row is chosen by its whole text: the key, "#" with the record number, then the fields,
  // parted by three blanks.
  ui.choose("Select").choose("Caroline   #1   0001   Caroline   1").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify,
                                      "choose Alicia   #2   0002   Alicia   1^Bob   #3   0003   Bob   0^"
                                      "Caroline   #1   0001   Caroline   1",
                                      "page 0001|Caroline|1", kModify));
}

TEST_F(RecordCommandsTest, SelectTellsEqualKeysApart) {
  // Three records under one key: each is listed with its number and its
  // fields, and the one chosen is the one edited.
  ui.choose("First")
      .page(PageButton::kOkNext, {{"NAME", "Anna"}})
      .page(PageButton::kOkNext, {{"NAME", "Anna"}})
      .page(PageButton::kOkNext, {{"NAME", "Anna"}})
      .cancel();
  run(kModifyRecords);
  ui.dialogs.clear();
  ui.captions.clear();
  ui.prompts.clear();
  ui.choose("Select").choose("Anna   #3   0003   Anna   1").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  // The equal keys stand in the order in which the records took the name, 2, 3, 1, and not by
  // record number.
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify,
                                      "choose Anna   #2   0002   Anna   1^Anna   #3   0003   Anna   1^"
                                      "Anna   #1   0001   Anna   1",
                                      "page 0003|Anna|1", kModify));
  EXPECT_THAT(ui.captions, ElementsAre("Modify records", "Select a record", "Modify records"));
  // Entry 0 belongs to the Modify chooser, entry 1 to the list that Select opened.
  EXPECT_EQ(ui.prompts[1], "Records by their key in NAME.IDX:");
}

TEST_F(RecordCommandsTest, FailedMovesReturnToTheChooserWithoutAMessage) {
  // The command starts on Alice, the first by name, so Previous fails at once, as Next does after
  // Last has gone to Carol. Only a failed First or Last makes modify_records() report an empty
  // database. OK+Previous on Alice has nowhere to go and counts as OK.
  ui.choose("Previous")
      .choose("Last")
      .page(PageButton::kCancel)
      .choose("Current")
      .page(PageButton::kCancel)
      .choose("Next")
      .choose("First")
      .page(PageButton::kOkPrevious)
      .cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, kModify, "page 0001|Carol|0", kModify, "page 0001|Carol|0", kModify,
                                      kModify, "page 0002|Alice|0", kModify));
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(records(), tally::testing::standard_records());
}

TEST_F(RecordCommandsTest, DeleteGoesOnDeletingUntilTheTableIsEmpty) {
  // OK+Next goes on deleting inside the delete loop, without the chooser in between. The plain OK
  // leaves that loop, and First then finds no live record, which ends the command; that is why no
  // cancel is queued.
  ui.choose("Delete")
      .page(PageButton::kOkNext)
      .page(PageButton::kOkNext)
      .page(PageButton::kOk)
      .choose("First");
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs,
              ElementsAre(kModify, "page 0002|Alice|0", "page 0003|Bob|0", "page 0001|Carol|0", kModify));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "Database appears to be empty");
  EXPECT_EQ(messages()[0].code, 0);
  // Deleting only flags the records: all three are still in the file, although the message calls
  // the database empty.
  EXPECT_THAT(records(), ElementsAre(deleted("0001Carol        0"), deleted("0002Alice        0"),
                                     deleted("0003Bob          0")));
}

TEST_F(RecordCommandsTest, SearchAndAgain) {
  // Again before any search gives two messages, one from search_again() and one from the chooser's
  // choice. The cancelled Search gives none. "[CUSTNO] > 1" finds Alice, and OK+Next moves on to
  // Bob. Again continues from Bob, the current record, and finds nothing; from Alice it would have
  // found Bob.
  ui.choose("Again")
      .choose("Search")
      .cancel()
      .choose("Search")
      .text("[CUSTNO] > 1")
      .page(PageButton::kOkNext)
      .page(PageButton::kCancel)
      .choose("Again")
      .choose("Search")
      .text("[CUSTNO] > 5")
      .cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, kModify, "ask Enter expression to search for\n", kModify,
                                      "ask Enter expression to search for\n", "page 0002|Alice|0", "page 0003|Bob|0",
                                      kModify, kModify, "ask* Enter expression to search for\n", kModify));
  EXPECT_THAT(message_texts(),
              ElementsAre("No search expression has been specified", "No more records found which match search expression",
                          "No more records found which match search expression",
                          "No records found which match search expression"));
  // Starts at 1 because the first message comes from search_again() itself; the others are
  // reported by the command with code 0.
  for (std::size_t i = 1; i < messages().size(); ++i) EXPECT_EQ(messages()[i].code, 0) << messages()[i].text;
  EXPECT_TRUE(ui.status_minimised);
}

TEST_F(RecordCommandsTest, ASearchTextThatDoesNotParseGivesOneMessage) {
  // The expression lacks its right-hand side. The search has reported that itself, so the command
  // must not add that no records were found.
  ui.choose("Search").text("[CUSTNO] >").cancel();
  run(kModifyRecords);
  ASSERT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
  EXPECT_NE(message_texts()[0], "No records found which match search expression");
}

// What a person types into a prompt is UTF-8; the key and the expression
// meet the table's bytes in its code page (cp1252 here), and the page shows
// the record's text decoded from it.
TEST_F(RecordCommandsTest, TypedKeysAndExpressionsAreEncodedInTheTablesCodePage) {
  std::vector<std::string> records = tally::testing::standard_records();
  // \xFC is "ü" in cp1252, a single byte, where UTF-8 takes the two bytes C3 BC.
  records.push_back(tally::testing::live("0004M\xFCller       0"));
  write_database(records);
  start_with_definition();
  // The typed "Mü" is three bytes in UTF-8 and two in the table's code page; once encoded it
  // matches the start of the key "Müller". The last text, U+0416, has no cp1252 byte, so Match
  // fails with a message and no page opens.
  ui.choose("Match")
      .text("M\xC3\xBC")
      .page(PageButton::kCancel)
      .choose("Search")
      .text("[NAME] STRSTR \"\xC3\xBCll\"")
      .page(PageButton::kCancel)
      .choose("Match")
      .text("\xD0\x96")
      .cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, "ask Enter string to match to current index\n", "page 0004|M\xC3\xBCller|0",
                                      kModify, "ask* Enter expression to search for\n", "page 0004|M\xC3\xBCller|0",
                                      kModify, "ask* Enter string to match to current index\n", kModify));
  EXPECT_THAT(message_texts(),
              ElementsAre("The text holds the character \xD0\x96 (U+0416), which codepage cp1252 cannot hold"));
}

TEST_F(RecordCommandsTest, MatchAndSelectFollowTheCurrentIndex) {
  ui.choose("Match").text("Bob       ").page(PageButton::kCancel).choose("Match").cancel().cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, "ask Enter string to match to current index\n", "page 0003|Bob|0",
                                      kModify, "ask* Enter string to match to current index\n", kModify));
  // The second Match was cancelled at its prompt; the status window is minimised on that path too.
  EXPECT_TRUE(ui.status_minimised);

  ui.choose("NO INDEX");
  run(kChangeIndex);
  ui.dialogs.clear();
  // Without an index Select reports before it lists anything, so only the chooser appears, twice.
  ui.choose("Select").cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kModify, kModify));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "Must specify an index first");
  EXPECT_EQ(messages()[0].code, 0);
}

TEST_F(RecordCommandsTest, AddRepeatsTheEmptyFormUntilCancel) {
  // OK and OK+Next both lead to another empty form; only the cancel ends the command, and what was
  // typed on that page is not stored. Three records plus two make the five below.
  ui.page(PageButton::kOk, {{"CUSTNO", "0004"}, {"NAME", "Dave"}})
      .page(PageButton::kOkNext, {{"CUSTNO", "0005"}, {"NAME", "Aaron"}})
      .page(PageButton::kCancel, {{"CUSTNO", "0006"}});
  run(kAddRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre("page ||", "page ||", "page ||"));
  EXPECT_THAT(message_texts(), IsEmpty());
  const std::vector<std::string> stored = records();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[3], live("0004Dave          "));
  EXPECT_EQ(stored[4], live("0005Aaron         "));
  ui.dialogs.clear();
  ui.choose("First").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  EXPECT_EQ(ui.dialogs[1].substr(0, 15), "page 0005|Aaron") << "the new record is in the index";
}

TEST_F(RecordCommandsTest, UndeleteFindsEachDeletedRecordInFileOrder) {
  reload({deleted("0001Carol        0"), live("0002Alice        0"), deleted("0003Bob          0")});
  // After a plain OK the command asks whether to go on, then passes the live record 2 and stops at
  // 3. OK+Next skips that question, and with no deleted record left the message ends the command.
  ui.page(PageButton::kOk).choose("Find other deleted records").page(PageButton::kOkNext);
  run(kUndeleteRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre("page 0001|Carol|0", "choose Find other deleted records^Stop undeleting",
                                      "page 0003|Bob|0"));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "No more deleted records found");
  EXPECT_EQ(messages()[0].code, 0);
  EXPECT_EQ(records(), tally::testing::standard_records());
  ui.dialogs.clear();
  ui.choose("Last").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  EXPECT_EQ(ui.dialogs[1], "page 0001|Carol|0") << "the undeleted records are back in the index";
}

TEST_F(RecordCommandsTest, UndeleteStopsWhenAsked) {
  reload({deleted("0001Carol        0"), deleted("0002Alice        0")});
  // Cancelling the page does not end the command; the question still comes. "Stop undeleting" ends
  // it without a message, although both records are still deleted.
  ui.page(PageButton::kCancel).choose("Stop undeleting");
  run(kUndeleteRecords);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_THAT(records(), ElementsAre(deleted("0001Carol        0"), deleted("0002Alice        0")));
}

}  // namespace
}  // namespace tally
