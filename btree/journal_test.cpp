/*
 * Runs one fixed change on a small index, stops it after a chosen step, and compares the index
 * file byte for byte with what it held before. The fixture builds the index and keeps its bytes in
 * before_; change() then goes as far as a test asks and hands back the open tree. The first tests
 * end or cancel that change, and the later ones place a journal file beside the index by hand and
 * open the index again. Whether the journal exists afterwards is checked as closely as the index
 * itself.
 */
#include "btree/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::IsEmpty;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An index of a few keys, and the same change (two inserts and a delete)
// made to it as one journaled change.
class JournalTest : public ::testing::Test {
 protected:
  // The bytes are read after the tree is closed, so before_ is the finished file that every
  // roll-back is measured against.
  void SetUp() override {
    BTreePtr tree = open_tree(path_, kTreeCreateFlags);
    ASSERT_TRUE(tree);
    for (const char* key : {"delta", "alpha", "kilo", "echo", "golf"}) ASSERT_EQ(insert_key(*tree, key, 1), TreeResult::kOk);
    ASSERT_EQ(close_tree(std::move(tree)), TreeResult::kOk);
    before_ = read_file(path_);
  }

  // Opens the index and runs the change up to and including `last_step`
  // (1 begin and operations, 2 prepare, 3 apply, 4 end).
  BTreePtr change(int last_step) {
    // EXPECT and not ASSERT from here on: a fatal assertion needs a function that returns void.
    BTreePtr tree = open_tree(path_, kTreeOpenFlags);
    EXPECT_TRUE(tree);
    EXPECT_EQ(begin_change(*tree), TreeResult::kOk);
    EXPECT_EQ(insert_key(*tree, "bravo", 2), TreeResult::kOk);
    EXPECT_EQ(insert_key(*tree, "zulu", 3), TreeResult::kOk);
    std::uint32_t position = 0;
    BTreeNode node;
    EXPECT_EQ(find_key(*tree, "kilo", position, node), TreeResult::kOk);
    EXPECT_EQ(delete_node(*tree, position), TreeResult::kOk);
    set_change_note(*tree, "the note");
    // The steps add up: change(3) has prepared and applied but not ended, so its journal is still
    // there. After 2 or 3 the caller holds a tree with its change open and has to cancel or end
    // it.
    if (last_step >= 2) EXPECT_EQ(prepare_change(*tree), TreeResult::kOk);
    if (last_step >= 3) EXPECT_EQ(apply_change(*tree), TreeResult::kOk);
    if (last_step >= 4) EXPECT_EQ(end_change(*tree), TreeResult::kOk);
    return tree;
  }

  // Puts a space after each key, the last one too, so expected strings end in a space. The walk
  // stops at the first result other than kOk, so a failed step shows up as missing keys.
  std::string keys() {
    BTreePtr tree = open_tree(path_, O_RDONLY);
    std::string out;
    std::uint32_t position = 0;
    BTreeNode node;
    for (TreeResult rc = first_node(*tree, position, node); rc == TreeResult::kOk; rc = next_node(*tree, position, node))
      out += std::string(node.key()) + " ";
    EXPECT_THAT(check_tree(*tree), IsEmpty());
    return out;
  }

  // Members are initialized in the order they are declared: dir_ has to come before path_, and
  // path_ before journal_.
  TempDir dir_;
  std::string path_ = dir_.file("T.IDX");
  std::string journal_ = journal_name(path_);
  std::string before_;
};

TEST_F(JournalTest, NothingReachesTheFileBeforeTheChangeIsApplied) {
  BTreePtr tree = change(2);
  EXPECT_EQ(read_file(path_), before_);
  EXPECT_TRUE(std::filesystem::exists(journal_));
  // The tree itself sees its change meanwhile.
  std::uint32_t position = 0;
  BTreeNode node;
  EXPECT_EQ(find_key(*tree, "zulu", position, node), TreeResult::kOk);
  // Cancelling at this step has no index bytes to put back; what it has to do is take the journal
  // away.
  cancel_change(*tree);
  EXPECT_EQ(read_file(path_), before_);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(JournalTest, ACompletedChangeStaysAndLeavesNoJournal) {
  // The tree is dropped at once, so keys() reads what the file holds. Five keys plus bravo and
  // zulu, less kilo, leave six.
  change(4).reset();
  EXPECT_EQ(keys(), "alpha bravo delta echo golf zulu ");
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(JournalTest, ACancelAfterTheChangeWasWrittenPutsBackEveryByte) {
  BTreePtr tree = change(3);
  // Without this check the test would also pass if applying had written nothing.
  EXPECT_NE(read_file(path_), before_);
  cancel_change(*tree);
  EXPECT_EQ(read_file(path_), before_);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(JournalTest, OpeningForWritingRollsBackAJournalLeftBehind) {
  // A change written whole but cut short before its journal went: the
  // journal is kept aside and put back, as a kill would leave it.
  BTreePtr tree = change(3);
  // Has to be read before end_change, which removes the file.
  const std::string journal = read_file(journal_);
  EXPECT_EQ(end_change(*tree), TreeResult::kOk);
  tree.reset();
  write_file(journal_, journal);
  std::string note;
  ASSERT_TRUE(read_journal_note(journal_, note));
  EXPECT_EQ(note, "the note");

  // The reader comes before the writer, because the writer's open uses the journal up.
  BTreePtr reader = open_tree(path_, O_RDONLY);
  EXPECT_FALSE(tree_recovered(*reader)) << "a reader leaves the file as it is";
  reader.reset();
  BTreePtr writer = open_tree(path_, kTreeOpenFlags);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(tree_recovered(*writer));
  writer.reset();
  // The change was written whole, yet it is undone: a complete journal that fits is enough for the
  // open to roll back, whatever its note says.
  EXPECT_EQ(read_file(path_), before_);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(JournalTest, AJournalThatWasNeverCompleteIsRemovedAndTheIndexLeftAlone) {
  BTreePtr tree = change(2);
  const std::string journal = read_file(journal_);
  cancel_change(*tree);
  tree.reset();
  const std::string unchanged = read_file(path_);
  // Each case fails read_journal at a different point. Cutting 10 bytes takes the 4-byte checksum
  // and 6 bytes of the 8-byte note, so the sizes still read but the full length does not; the
  // empty file already fails at the header.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", journal.substr(0, journal.size() - 10)},
      {"a byte changed", [&] {
         std::string b = journal;
         // Byte 40 lies past the 36-byte header and the 4-byte number after it, so magic, version
         // and count stay good and only the checksum can tell.
         b[40] ^= 1;
         return b;
       }()},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(journal_, c.bytes);
    BTreePtr writer = open_tree(path_, kTreeOpenFlags);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(tree_recovered(*writer));
    writer.reset();
    EXPECT_EQ(read_file(path_), unchanged);
    EXPECT_FALSE(std::filesystem::exists(journal_));
  }
}

// A complete journal that does not describe its index (another file's, or
// crafted) is obeyed in nothing: the open fails, both files stay as they
// are, and a writer with JournalAction::kLeave reads the index as it is.
TEST_F(JournalTest, AJournalThatDoesNotFitItsIndexIsRefusedAndLeftAlone) {
  const std::string index = read_file(path_);
  // Starts from an image that fits the index and lets `edit` spoil one thing. write_journal then
  // sums the result, so the journal reads as complete and only journal_fits can refuse it.
  auto journal_of = [&](auto&& edit) {
    JournalImage image;
    image.file_size = index.size();
    std::memcpy(image.superblock, index.data(), kSuperblockSize);
    edit(image);
    EXPECT_TRUE(write_journal(journal_, image));
    return read_file(journal_);
  };
  struct Case {
    const char* name;
    std::string journal;
  } cases[] = {
      {"longer than the file: growing it to 64 GiB", journal_of([](JournalImage& j) { j.file_size = 1ull << 36; })},
      {"shorter than a superblock", journal_of([](JournalImage& j) { j.file_size = 8; })},
      {"a superblock of no index", journal_of([](JournalImage& j) { j.superblock[0] = 'X'; })},
      {"a superblock counting nodes past the length",
       journal_of([](JournalImage& j) { put_le32(j.superblock + 4, 1000); })},
      {"a saved node past the length", journal_of([&](JournalImage& j) {
         // The file has room for at most size / kNodeSize whole nodes, so a number two above that
         // lies past its end.
         j.nodes.push_back({static_cast<std::uint32_t>(index.size() / kNodeSize + 2), BTreeNode()});
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in each round: building the cases left the last one's journal in place.
    write_file(journal_, c.journal);
    TreeResult why = TreeResult::kOk;
    EXPECT_EQ(open_tree(path_, kTreeOpenFlags, kTreeCreateMode, &why), nullptr);
    EXPECT_EQ(why, TreeResult::kBadJournal);
    EXPECT_EQ(read_file(path_), index);
    EXPECT_EQ(read_file(journal_), c.journal) << "left for the user";
    // The same flags that were just refused now succeed, so it is kLeave alone that lets the index
    // open beside this journal.
    BTreePtr reader = open_tree(path_, kTreeOpenFlags, kTreeCreateMode, nullptr, JournalAction::kLeave);
    ASSERT_TRUE(reader);
    reader.reset();
    EXPECT_EQ(read_file(journal_), c.journal);
  }
}

}  // namespace
}  // namespace tally
