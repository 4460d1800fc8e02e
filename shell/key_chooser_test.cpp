/*
 * Runs select_by_key on index files made in a temporary directory, with a scripted Ui that plays
 * queued answers and records what it was offered. The tests check both what was shown and where
 * the index stands afterwards, the latter by asking get_next for the record that follows the
 * chosen one. A window of 10 forces the paged path on the longer indexes, while the default limit
 * keeps a short index in one list. key_label is tested by itself on a stored table with a memo
 * field.
 */
#include "shell/key_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/codepage.h"
#include "btree/btree_check.h"
#include "dbf/table.h"
#include "support/file_handle.h"
#include "index/index_file.h"
#include "support/ui.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::message_texts;
using tally::testing::ScriptedUi;
using tally::testing::TempDir;

class KeyChooserTest : public ::testing::Test {
 protected:
  // Reported messages outlive a test, so they are cleared here; otherwise the checks for no
  // messages could see those of an earlier test.
  void SetUp() override { tally::testing::clear_messages(); }

  // A fresh, open index at `name` holding `entries` (key, record) in order.
  std::unique_ptr<IndexFile> make_index(const std::vector<std::pair<std::string, uint32_t>>& entries,
                                        const std::string& name = "test.idx") {
    auto index = std::make_unique<IndexFile>(dir_.file(name), "");
    EXPECT_TRUE(index->create_index());
    for (const auto& [key, record] : entries) EXPECT_TRUE(index->add(key, record));
    // The tree is checked before use, so that a badly built index fails here and not as a puzzling
    // choice later.
    EXPECT_THAT(check_tree(*index->tree()), ::testing::IsEmpty());
    return index;
  }

  TempDir dir_;
};

TEST_F(KeyChooserTest, OnALongIndexOffersWindowsAroundTheCurrentKey) {
  // Fifty entries, every key twice: K00 (records 1, 2), K01 (3, 4), ...
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (uint32_t r = 1; r <= 50; ++r) {
    char key[8];
    // Integer division gives two neighbouring records the same key: records 41 and 42 both give 40
    // / 2 and 41 / 2, which is K20.
    std::snprintf(key, sizeof key, "K%02u", (r - 1) / 2);
    entries.emplace_back(key, r);
  }
  auto index = make_index(entries);
  // The keys expected in a window, by position from 0; the list stops early at the end of the
  // entries.
  auto keys_of = [&](std::size_t first, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = first; i < first + count && i < entries.size(); ++i) out.push_back(entries[i].first);
    return out;
  };
  using Kind = KeyChoice::Kind;
  ASSERT_NE(index->near_find("K12"), 0u);  // Stands on entry 24 or 25 (K12).
  // Entries were added in key order with records from 1, so record r is at position r - 1. The
  // search may land on either K12, so the expected windows are given relative to this position.
  const std::size_t standing = index->entry_record() - 1;
  ScriptedUi ui;
  ui.key({Kind::kLater, 0, ""})
      .key({Kind::kEarlier, 0, ""})
      .key({Kind::kPrefix, 0, "K2"})
      .key({Kind::kChoose, 6, ""});
  // K20 first occurs at position 40. The prefix window puts five entries before it and so starts
  // at 35; choice 6 is position 41, which holds record 42.
  EXPECT_EQ(select_by_key(*index, ui, 10), 42u) << "the second K20";
  ASSERT_EQ(ui.key_windows.size(), 4u);
  struct Expected {
    const char* name;
    std::size_t first;    // Entry shown first.
    std::size_t count;
    std::size_t current;  // Within the window.
    bool before, after;
  };
  // The opening window ends at standing + 4, where the later one begins. Going back asks for ten
  // entries before that one, so the earlier window starts at standing + 4 - 10 = standing - 6.
  const Expected expected[] = {
      {"around the current entry", standing - 5, 10, 5, true, true},
      {"later: from the last one shown", standing + 4, 10, 0, true, true},
      {"earlier: up to the first one shown", standing - 6, 10, 9, true, true},
      {"from the first key at the prefix", 35, 10, 5, true, true},
  };
  for (std::size_t w = 0; w < 4; ++w) {
    SCOPED_TRACE(expected[w].name);
    const KeyWindow& got = ui.key_windows[w];
    EXPECT_EQ(got.keys, keys_of(expected[w].first, expected[w].count));
    EXPECT_EQ(got.current, expected[w].current);
    EXPECT_EQ(got.more_before, expected[w].before);
    EXPECT_EQ(got.more_after, expected[w].after);
  }
  EXPECT_EQ(index->get_next(), 43u) << "the index stands on the chosen entry";

  // The ends of the index, and cancel.
  ASSERT_NE(index->near_find("K00"), 0u);
  ScriptedUi ends;
  // K9 sorts after K24, the highest key, so the search runs past the end. Nine entries are then
  // asked for before the last one, which fills the window with positions 40 to 49.
  ends.key({Kind::kPrefix, 0, "K9"}).key({Kind::kCancel, 0, ""});
  EXPECT_EQ(select_by_key(*index, ends, 10), 0u);
  ASSERT_EQ(ends.key_windows.size(), 2u);
  EXPECT_FALSE(ends.key_windows[0].more_before);
  EXPECT_EQ(ends.key_windows[0].keys, keys_of(0, 10));
  EXPECT_EQ(ends.key_windows[1].keys, keys_of(40, 10)) << "a prefix past every key shows the last window";
  EXPECT_EQ(ends.key_windows[1].current, 9u) << "on the last key, the nearest to the prefix";
  EXPECT_FALSE(ends.key_windows[1].more_after);
  EXPECT_TRUE(message_texts().empty());
}

// Among a run of equal keys longer than the window, each choice lands on
// the very entry shown, at either end of a window and at the index's end.
TEST_F(KeyChooserTest, InARunOfEqualKeysLandsOnTheEntryShown) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (uint32_t r = 1; r <= 30; ++r) entries.emplace_back("SAME", r);
  using Kind = KeyChoice::Kind;
  struct Case {
    const char* name;
    std::vector<KeyChoice> script;
    uint32_t record;  // The record chosen, and the one after it.
  };
  // Positions count from 0 and records from 1. The opening window holds records 1 to 10; the next
  // repeats record 10 and ends at 19; "Z" is past every key and gives the last ten, 21 to 30.
  const Case cases[] = {
      {"first of the opening window", {{Kind::kChoose, 0, ""}}, 1},
      {"last of the opening window", {{Kind::kChoose, 9, ""}}, 10},
      {"last of the next window", {{Kind::kLater, 0, ""}, {Kind::kChoose, 9, ""}}, 19},
      {"the index's last entry, shown last", {{Kind::kPrefix, 0, "Z"}, {Kind::kChoose, 9, ""}}, 30},
      {"first of the last window", {{Kind::kPrefix, 0, "Z"}, {Kind::kChoose, 0, ""}}, 21},
      {"first after paging back", {{Kind::kLater, 0, ""}, {Kind::kEarlier, 0, ""}, {Kind::kChoose, 0, ""}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A choice moves the index, so each case builds its own and starts it at the first entry.
    auto index = make_index(entries);
    ASSERT_EQ(index->get_first(), 1u);
    ScriptedUi ui;
    for (const KeyChoice& k : c.script) ui.key(k);
    EXPECT_EQ(select_by_key(*index, ui, 10), c.record);
    // After record 30 there is no next entry, and get_next answers 0.
    EXPECT_EQ(index->get_next(), c.record == 30 ? 0u : c.record + 1) << "the index stands on the chosen entry";
  }
}

// The Ui's own choose_key goes through choose and ask_text: the keys framed
// by the paging entries and the prefix entry.
TEST_F(KeyChooserTest, WindowsThroughAPlainChooser) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  // Adding 100 gives every key three digits, so that text order and record order agree.
  for (uint32_t r = 1; r <= 25; ++r) entries.emplace_back("K" + std::to_string(100 + r), r);
  auto index = make_index(entries);
  ScriptedUi ui;
  ui.choose_number(12).text("K11").choose_number(7);
  EXPECT_EQ(select_by_key(*index, ui, 10), 10u);
  ASSERT_EQ(ui.offered.size(), 2u);
  std::vector<std::string> first = {"K101", "K102", "K103", "K104", "K105", "K106", "K107",
                                    "K108", "K109", "K110", "Later keys >>", "Go to a key starting with..."};
  EXPECT_EQ(ui.offered[0], first);
  ASSERT_EQ(ui.dialogs.size(), 3u);
  EXPECT_EQ(ui.dialogs[1], "ask Start of the key:") << "the one text prompt, for the prefix";
  EXPECT_EQ(ui.offered[1].front(), "<< Earlier keys");
  EXPECT_EQ(ui.offered[1][1], "K105");
  EXPECT_EQ(ui.offered[1][6], "K110") << "the first key at or after K11, on the 7th line";
  EXPECT_TRUE(ui.done());
}

TEST_F(KeyChooserTest, OffersEveryKeyInOrderAndPositionsOnTheChoice) {
  // The entries are added out of order to show that the list is sorted by key. The two BOB entries
  // stay apart, and the third line is the one with record 3.
  auto index = make_index({{"EVE", 5}, {"BOB", 2}, {"DAN", 4}, {"AMY", 1}, {"BOB", 3}});
  ScriptedUi third;
  third.choose_number(3);
  EXPECT_EQ(select_by_key(*index, third), 2u + 1u);  // the second BOB
  ASSERT_EQ(third.offered.size(), 1u);
  EXPECT_THAT(third.offered[0], ElementsAre("AMY", "BOB", "BOB", "DAN", "EVE"));
  EXPECT_THAT(third.captions, ElementsAre("Select a record"));
  EXPECT_EQ(index->entry_key(), "BOB");
  EXPECT_EQ(index->get_next(), 4u) << "the index stands on the chosen entry";

  // The list has five lines, so 6 is just past its end. Answers outside 1 to 5 must give 0, the
  // same as a cancel, though the list was still offered.
  struct Case {
    const char* name;
    int answer;
    uint32_t expected;
  } cases[] = {{"first", 1, 1}, {"last", 5, 5}, {"cancel", 0, 0}, {"beyond the list", 6, 0}, {"negative", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    ui.choose_number(c.answer);
    EXPECT_EQ(select_by_key(*index, ui), c.expected);
    EXPECT_EQ(ui.offered.size(), 1u);
  }

  auto empty = make_index({}, "empty.idx");
  ScriptedUi never;
  EXPECT_EQ(select_by_key(*empty, never), 0u);
  EXPECT_TRUE(never.offered.empty()) << "an empty index shows no dialog";
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(KeyChooserTest, AKeyIsLabelledWithItsRecord) {
  // A memo table (TITLE C8, NOTES M10): the memo's block number is no text
  // for a person, and is left out.
  FileHandle file;
  ASSERT_TRUE(file.open(std::string(TALLY_SOURCE_DIR) + "/dbf/testdata/quirks/memo_dbase3.dbf", "rb"));
  Table table(file, 3);
  ASSERT_TRUE(table.read_header());
  // The table stands on record 2, which none of the labels asks for, so a label that failed to
  // restore the current record would show.
  ASSERT_TRUE(table.goto_record(2));
  RecordBuffer buffer(table);
  struct Case {
    const char* name;
    std::string key;
    uint32_t record;
    std::string label;
  };
  // The 250-byte key fills the label before any field is added, so neither the number nor the
  // fields survive the cut to 200.
  const Case cases[] = {
      {"the key, the number and the fields", "MEMO 1  ", 1, "MEMO 1   #1   memo 1"},
      {"a record past the table: the number alone", "GONE", 99, "GONE   #99"},
      {"no record", "NONE", 0, "NONE   #0"},
      {"a long key is cut with the rest", std::string(250, 'K'), 3, std::string(kKeyLabelLimit, 'K')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_label(table, buffer, c.key, c.record), c.label);
    EXPECT_EQ(table.current(), 2u) << "the current record stays";
  }
  // In a UTF-8 table the cut falls before a character it would split.
  const std::string wide = std::string(kKeyLabelLimit - 1, 'K') + "\xC3\xA9";
  EXPECT_EQ(key_label(table, buffer, wide, 3, &Codepage::utf8()), std::string(kKeyLabelLimit - 1, 'K'));
  EXPECT_EQ(key_label(table, buffer, wide, 3).size(), kKeyLabelLimit);
  EXPECT_THAT(message_texts(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tally
