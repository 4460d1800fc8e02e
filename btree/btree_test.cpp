#include "btree/btree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree_check.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Entry = std::pair<std::string, std::uint32_t>;

// Offset of node n in the file.
std::size_t at(std::uint32_t n) { return kSuperblockSize + kNodeSize * n; }

void put_u32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}
void put_u16(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v);
  b[off + 1] = static_cast<char>(v >> 8);
}

BTreePtr open_new(const std::string& path) {
  BTreePtr t = open_tree(path, kTreeCreateFlags, kTreeCreateMode);
  EXPECT_NE(t, nullptr) << path;
  return t;
}

// Every live entry, walked with first_node/next_node.
std::vector<Entry> walk_forward(BTree& t) {
  std::vector<Entry> out;
  std::uint32_t pos = 0;
  BTreeNode node;
  TreeResult rc = first_node(t, pos, node);
  while (rc == TreeResult::kOk) {
    out.emplace_back(std::string(node.key()), node.record());
    rc = next_node(t, pos, node);
  }
  EXPECT_EQ(rc, TreeResult::kEnd);
  return out;
}

// The same walked backwards, returned in key order.
std::vector<Entry> walk_backward(BTree& t) {
  std::vector<Entry> out;
  std::uint32_t pos = 0;
  BTreeNode node;
  TreeResult rc = last_node(t, pos, node);
  while (rc == TreeResult::kOk) {
    out.emplace_back(std::string(node.key()), node.record());
    rc = prev_node(t, pos, node);
  }
  EXPECT_EQ(rc, TreeResult::kEnd);
  return {out.rbegin(), out.rend()};
}

// A node as "key left right balance", or its key alone when it is a leaf
// with balance 0, for comparing shapes.
std::string describe(BTree& t, std::uint32_t n) {
  BTreeNode node;
  if (read_node(t, n, node) != TreeResult::kOk) return "unreadable";
  if (node.left() == 0 && node.right() == 0 && node.balance() == 0) return std::string(node.key());
  return std::string(node.key()) + " " + std::to_string(node.left()) + " " + std::to_string(node.right()) + " " +
         std::to_string(node.balance());
}

std::vector<std::string> shape(BTree& t) {
  std::vector<std::string> out;
  for (std::uint32_t n = 1; n < tree_next_free(t); ++n) out.push_back(describe(t, n));
  return out;
}

class BTreeTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "t.idx") const { return dir_.file(name); }
  TempDir dir_;
};

TEST_F(BTreeTest, EmptyFileGetsTheSixteenByteSuperblockOnlyWhenCreated) {
  write_file(path(), "");
  // An existing index cut to nothing is damaged, not empty.
  TreeResult why = TreeResult::kOk;
  EXPECT_EQ(open_tree(path(), kTreeOpenFlags, kTreeCreateMode, &why), nullptr);
  EXPECT_EQ(why, TreeResult::kBadMagic);
  EXPECT_EQ(read_file(path()), "");
  BTreePtr t = open_tree(path(), kTreeCreateFlags);
  ASSERT_NE(t, nullptr);
  const std::string expected("\x51\x22\x07\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
  EXPECT_EQ(read_file(path()), expected);
  EXPECT_EQ(close_tree(std::move(t)), TreeResult::kOk);
  EXPECT_EQ(read_file(path()), expected);

  // The create flags make a missing file; opening it again reads it back.
  BTreePtr created = open_tree(path("new.idx"), kTreeCreateFlags, kTreeCreateMode);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(read_file(path("new.idx")), expected);
  EXPECT_EQ(close_tree(std::move(created)), TreeResult::kOk);
  EXPECT_EQ(open_tree(path("missing.idx"), kTreeOpenFlags), nullptr);
}

TEST_F(BTreeTest, EmptyTreeHasNoEntries) {
  BTreePtr t = open_new(path());
  std::uint32_t pos = 99;
  BTreeNode node;
  node.set_record(5);
  EXPECT_EQ(first_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(node.record(), 0u);
  EXPECT_EQ(last_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(next_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(prev_node(*t, pos, node), TreeResult::kEnd);
  pos = 99;
  EXPECT_EQ(find_key(*t, "A", pos, node), TreeResult::kNotFound);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(node.record(), 0u);
  EXPECT_THAT(check_tree(*t), ElementsAre());
}

TEST_F(BTreeTest, NodeBytesAreThoseOfTheLayout) {
  BTreePtr t = open_new(path());
  ASSERT_EQ(insert_key(*t, "B", 7), TreeResult::kOk);
  ASSERT_EQ(insert_key(*t, "A", 0x01020304), TreeResult::kOk);
  ASSERT_EQ(delete_node(*t, 2), TreeResult::kOk);
  ASSERT_EQ(close_tree(std::move(t)), TreeResult::kOk);
  const std::string b = read_file(path());
  ASSERT_EQ(b.size(), at(3));
  // Superblock: next_free 3, root 1, live_count 1.
  EXPECT_EQ(b.substr(0, 16), std::string("\x51\x22\x07\x00\x03\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00", 16));
  // Node 0's place is never written.
  EXPECT_EQ(b.substr(16, 60), std::string(60, '\0'));
  std::string node1 = std::string("\x01\0\0\0\x07\0\0\0\x02\0\0\0\0\0\0\0B", 17) + std::string(39, '\0') +
                      std::string("\0\0\xFF\xFF", 4);
  EXPECT_EQ(b.substr(at(1), 60), node1);
  std::string node2 = std::string("\x02\0\0\0\x04\x03\x02\x01\0\0\0\0\0\0\0\0A", 17) + std::string(39, '\0') +
                      std::string("\x01\0\0\0", 4);
  EXPECT_EQ(b.substr(at(2), 60), node2);
}

TEST_F(BTreeTest, InsertionGivesTheShapesOfHeightBalancedInsertion) {
  struct Case {
    const char* name;
    std::vector<const char*> keys;
    std::uint32_t root;
    std::vector<std::string> nodes;  // describe() of nodes 1, 2, ...
  };
  const Case cases[] = {
      {"no rotation", {"B", "A", "C"}, 1, {"B 2 3 0", "A", "C"}},
      {"single rotation right", {"A", "B", "C"}, 2, {"A", "B 1 3 0", "C"}},
      {"single rotation left", {"C", "B", "A"}, 2, {"C", "B 3 1 0", "A"}},
      {"double rotation", {"C", "A", "B"}, 3, {"C", "A", "B 2 1 0"}},
      {"double rotation mirrored", {"A", "C", "B"}, 3, {"A", "C", "B 1 2 0"}},
      // The double rotation's three balance outcomes, below the root.
      {"double rotation, new node left of the pivot", {"E", "B", "F", "A", "D", "C"}, 5,
       {"E 0 3 1", "B 4 6 0", "F", "A", "D 2 1 0", "C"}},
      {"double rotation, new node right of the pivot", {"E", "B", "F", "A", "C", "D"}, 5,
       {"E 6 3 0", "B 4 0 -1", "F", "A", "C 2 1 0", "D"}},
      // The rotation brings an older equal key into the left subtree.
      {"equal keys go right", {"M", "M", "M"}, 2, {"M", "M 1 3 0", "M"}},
      {"rotation below the root", {"D", "B", "F", "A", "E", "G", "H", "I"}, 1,
       {"D 2 3 1", "B 4 0 -1", "F 5 7 1", "A", "E", "G", "H 6 8 0", "I"}},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BTreePtr t = open_new(path(std::to_string(++file) + ".idx"));
    std::uint32_t record = 0;
    for (const char* k : c.keys) ASSERT_EQ(insert_key(*t, k, ++record), TreeResult::kOk);
    EXPECT_EQ(tree_root(*t), c.root);
    EXPECT_EQ(tree_next_free(*t), c.keys.size() + 1);
    EXPECT_EQ(tree_live_count(*t), c.keys.size());
    EXPECT_EQ(shape(*t), c.nodes);
    EXPECT_THAT(check_tree(*t), ElementsAre());
  }
}

TEST_F(BTreeTest, EqualKeysKeepInsertionOrder) {
  BTreePtr t = open_new(path());
  const std::vector<Entry> input = {{"K", 1}, {"A", 2}, {"K", 3}, {"Z", 4}, {"K", 5}, {"K", 6}, {"A", 7}};
  for (const auto& [k, r] : input) ASSERT_EQ(insert_key(*t, k, r), TreeResult::kOk);
  const std::vector<Entry> expected = {{"A", 2}, {"A", 7}, {"K", 1}, {"K", 3}, {"K", 5}, {"K", 6}, {"Z", 4}};
  EXPECT_EQ(walk_forward(*t), expected);
  EXPECT_EQ(walk_backward(*t), expected);
}

// A lookup keeps its own read-only handle on an index the loaded database
// writes through another: each handle must see the other's changes, and
// closing must never put back an older superblock.
TEST_F(BTreeTest, TwoHandlesOnOneFileSeeEachOthersWrites) {
  BTreePtr writer = open_new(path());
  for (const char* k : {"B", "A", "C"}) ASSERT_EQ(insert_key(*writer, k, 1), TreeResult::kOk);
  BTreePtr reader = open_tree(path(), O_RDONLY);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(walk_forward(*reader).size(), 3u);  // Every node now cached.

  for (const char* k : {"D", "E", "F"}) ASSERT_EQ(insert_key(*writer, k, 2), TreeResult::kOk);
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(find_key(*reader, "A", pos, node), TreeResult::kOk);
  ASSERT_EQ(delete_node(*writer, pos), TreeResult::kOk);
  EXPECT_EQ(find_key(*reader, "F", pos, node), TreeResult::kOk);
  const std::vector<Entry> expected = {{"B", 1}, {"C", 1}, {"D", 2}, {"E", 2}, {"F", 2}};
  EXPECT_EQ(walk_forward(*reader), expected);
  EXPECT_EQ(tree_live_count(*reader), 5u);

  // A second writable handle that last looked before those writes.
  BTreePtr late = open_tree(path(), kTreeOpenFlags);
  ASSERT_NE(late, nullptr);
  ASSERT_EQ(insert_key(*writer, "G", 3), TreeResult::kOk);
  EXPECT_EQ(close_tree(std::move(late)), TreeResult::kOk);
  EXPECT_EQ(close_tree(std::move(writer)), TreeResult::kOk);
  BTreePtr again = open_tree(path(), kTreeOpenFlags);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(tree_live_count(*again), 6u);
  EXPECT_TRUE(check_tree(*again).empty());
}

// A long walk reads the whole file into memory once; that copy must follow
// the tree's own writes and give way to another handle's.
TEST_F(BTreeTest, TheCopyOfALongWalkNeverHidesAWrite) {
  BTreePtr writer = open_new(path());
  std::multimap<std::string, std::uint32_t> model;
  for (std::uint32_t i = 1; i <= 9000; ++i) {
    std::string key = std::to_string((i * 7919u) % 9001u);
    ASSERT_EQ(insert_key(*writer, key, i), TreeResult::kOk);
    model.emplace(key, i);
  }
  BTreePtr reader = open_tree(path(), O_RDONLY);
  ASSERT_NE(reader, nullptr);
  const std::vector<Entry> before(model.begin(), model.end());
  ASSERT_EQ(walk_forward(*reader), before);  // Past the misses that make the copy.
  ASSERT_EQ(walk_forward(*writer), before);

  // A delete rewrites a node inside the writer's copy; inserts grow the
  // file past it.
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(find_key(*writer, "1", pos, node), TreeResult::kOk);
  ASSERT_EQ(delete_node(*writer, pos), TreeResult::kOk);
  model.erase(model.find("1"));
  const std::vector<Entry> deleted(model.begin(), model.end());
  EXPECT_EQ(walk_forward(*writer), deleted);
  EXPECT_EQ(walk_forward(*reader), deleted);
  for (const char* k : {"!", "5000", "~"}) {
    ASSERT_EQ(insert_key(*writer, k, 1), TreeResult::kOk);
    model.emplace(k, 1);
  }
  const std::vector<Entry> after(model.begin(), model.end());
  EXPECT_EQ(walk_forward(*writer), after);
  EXPECT_EQ(walk_forward(*reader), after);
  EXPECT_EQ(walk_backward(*reader), after);
  EXPECT_TRUE(check_tree(*writer).empty());
}

TEST_F(BTreeTest, KeysAreCutTo39Characters) {
  BTreePtr t = open_new(path());
  const std::string long_key = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";  // 45 characters.
  ASSERT_EQ(long_key.size(), 45u);
  ASSERT_EQ(insert_key(*t, long_key, 9), TreeResult::kOk);
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(find_key(*t, long_key, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), long_key.substr(0, 39));
  EXPECT_EQ(node.record(), 9u);
  EXPECT_EQ(find_key(*t, long_key.substr(0, 39), pos, node), TreeResult::kOk);
  EXPECT_EQ(find_key(*t, long_key.substr(0, 38), pos, node), TreeResult::kNotFound);
  ASSERT_EQ(close_tree(std::move(t)), TreeResult::kOk);
  const std::string b = read_file(path());
  EXPECT_EQ(b.substr(at(1) + 16, 40), long_key.substr(0, 39) + std::string(1, '\0'));
}

TEST_F(BTreeTest, KeysCompareAsUnsignedBytes) {
  BTreePtr t = open_new(path());
  for (const char* k : {"\xE9t\xE9", "a", "Z", "ab", "B"}) ASSERT_EQ(insert_key(*t, k, 1), TreeResult::kOk);
  std::vector<std::string> keys;
  for (const auto& e : walk_forward(*t)) keys.push_back(e.first);
  EXPECT_THAT(keys, ElementsAre("B", "Z", "a", "ab", "\xE9t\xE9"));
}

TEST_F(BTreeTest, StepsStopOnTheLastEntry) {
  BTreePtr t = open_new(path());
  for (const char* k : {"D", "B", "F", "A", "C", "E", "G"})
    ASSERT_EQ(insert_key(*t, k, static_cast<std::uint32_t>(k[0])), TreeResult::kOk);
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(last_node(*t, pos, node), TreeResult::kOk);
  const std::uint32_t last = pos;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(next_node(*t, pos, node), TreeResult::kEnd);
    EXPECT_EQ(pos, last);
    EXPECT_EQ(node.key(), "G");
  }
  ASSERT_EQ(prev_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), "F");

  ASSERT_EQ(first_node(*t, pos, node), TreeResult::kOk);
  const std::uint32_t first = pos;
  EXPECT_EQ(prev_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(pos, first);
  EXPECT_EQ(node.key(), "A");
  ASSERT_EQ(next_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), "B");

  // Direction changes in the middle follow key order.
  ASSERT_EQ(find_key(*t, "D", pos, node), TreeResult::kOk);
  std::string seen;
  for (char direction : std::string("++---+")) {
    ASSERT_EQ(direction == '+' ? next_node(*t, pos, node) : prev_node(*t, pos, node), TreeResult::kOk);
    seen += node.key();
  }
  EXPECT_EQ(seen, "EFEDCD");
}

TEST_F(BTreeTest, DeletedEntriesAreSkipped) {
  BTreePtr t = open_new(path());
  for (const char* k : {"D", "B", "F", "A", "C", "E", "G", "D"}) ASSERT_EQ(insert_key(*t, k, 0), TreeResult::kOk);
  // Nodes: 1 D, 2 B, 3 F, 4 A, 5 C, 6 E, 7 G, 8 D (equal to node 1).
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(delete_node(*t, 1), TreeResult::kOk);
  ASSERT_EQ(find_key(*t, "D", pos, node), TreeResult::kOk);
  EXPECT_EQ(pos, 8u);
  ASSERT_EQ(delete_node(*t, 8), TreeResult::kOk);
  EXPECT_EQ(find_key(*t, "D", pos, node), TreeResult::kNotFound);
  EXPECT_EQ(node.key(), "E");  // The nearest live entry, the next one.
  EXPECT_EQ(tree_live_count(*t), 6u);
  EXPECT_THAT(check_tree(*t), ElementsAre());

  // Deleting an entry twice counts it out once.
  ASSERT_EQ(delete_node(*t, 8), TreeResult::kOk);
  EXPECT_EQ(tree_live_count(*t), 6u);

  // first_node and last_node move past deleted ends.
  ASSERT_EQ(delete_node(*t, 4), TreeResult::kOk);
  ASSERT_EQ(delete_node(*t, 7), TreeResult::kOk);
  ASSERT_EQ(first_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), "B");
  ASSERT_EQ(last_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), "F");
  ASSERT_EQ(prev_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(node.key(), "E");

  for (std::uint32_t n : {2u, 3u, 5u, 6u}) ASSERT_EQ(delete_node(*t, n), TreeResult::kOk);
  EXPECT_EQ(tree_live_count(*t), 0u);
  EXPECT_EQ(first_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(last_node(*t, pos, node), TreeResult::kEnd);
  EXPECT_EQ(find_key(*t, "C", pos, node), TreeResult::kNotFound);
  EXPECT_EQ(find_key(*t, "CC", pos, node), TreeResult::kNotFound);
  EXPECT_THAT(check_tree(*t), ElementsAre());

  EXPECT_EQ(delete_node(*t, 0), TreeResult::kDeleteNodeZero);
}

// Three equal keys: the rotation puts node 2 at the root with the older
// node 1 left of it and node 3 right, so a search meets node 2 first and
// must look both ways when it is deleted.
TEST_F(BTreeTest, FindLooksBothWaysFromADeletedEqualKey) {
  struct Case {
    std::vector<std::uint32_t> deleted;
    TreeResult result;
    std::uint32_t position;
  };
  constexpr TreeResult kFound = TreeResult::kOk;
  const Case cases[] = {
      {{}, kFound, 2}, {{2}, kFound, 1}, {{1, 2}, kFound, 3}, {{2, 3}, kFound, 1}, {{1, 2, 3}, TreeResult::kNotFound, 2},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.deleted));
    BTreePtr t = open_new(path(std::to_string(++file)));
    for (std::uint32_t r = 1; r <= 3; ++r) ASSERT_EQ(insert_key(*t, "M", r), TreeResult::kOk);
    ASSERT_EQ(tree_root(*t), 2u);
    for (std::uint32_t n : c.deleted) ASSERT_EQ(delete_node(*t, n), TreeResult::kOk);
    std::uint32_t pos = 0;
    BTreeNode node;
    EXPECT_EQ(find_key(*t, "M", pos, node), c.result);
    EXPECT_EQ(pos, c.position);
    EXPECT_EQ(node.record(), c.position);
  }
}

TEST_F(BTreeTest, FindOfAnAbsentKeyStandsOnANeighbour) {
  BTreePtr t = open_new(path());
  for (const char* k : {"D", "B", "F", "A", "C", "E", "G"}) ASSERT_EQ(insert_key(*t, k, 0), TreeResult::kOk);
  struct Case {
    const char* key;
    const char* near;  // Where the search path ends.
    const char* then;  // What next_node gives from there.
  };
  const Case cases[] = {
      {"0", "A", "B"}, {"AA", "A", "B"}, {"BA", "C", "D"}, {"CZ", "C", "D"},
      {"DA", "E", "F"}, {"FF", "G", ""}, {"Z", "G", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::uint32_t pos = 0;
    BTreeNode node;
    ASSERT_EQ(find_key(*t, c.key, pos, node), TreeResult::kNotFound);
    EXPECT_EQ(node.key(), c.near);
    TreeResult rc = next_node(*t, pos, node);
    if (*c.then) {
      ASSERT_EQ(rc, TreeResult::kOk);
      EXPECT_EQ(node.key(), c.then);
    } else {
      EXPECT_EQ(rc, TreeResult::kEnd);
    }
  }
}

TEST(BTreeErrorTexts, EveryCodeHasItsText) {
  EXPECT_STREQ(btree_error_text(TreeResult::kOk), "No btree error");
  EXPECT_STREQ(btree_error_text(TreeResult::kFailed), "No btree error");
  EXPECT_STREQ(btree_error_text(TreeResult::kBadMagic), "Bad index magic number");
  EXPECT_STREQ(btree_error_text(TreeResult::kStackOverflow), "History stack overflow");
  EXPECT_STREQ(btree_error_text(TreeResult::kDeleteNodeZero), "Cannot delete node zero");
}

// Random inserts (few distinct keys, so many equal ones) and deletes,
// against a std::multimap (which keeps equal keys in insertion order too).
// Record i is the i-th insertion, so it lives in node i.
TEST_F(BTreeTest, BehavesLikeAMultimap) {
  std::mt19937 rng(20261222);
  BTreePtr t = open_new(path());
  std::multimap<std::string, std::uint32_t> model;
  std::vector<std::multimap<std::string, std::uint32_t>::iterator> live;
  const char* const alphabet = "ABCDE";
  // Short tails after shared prefixes whose lengths straddle the 8-byte
  // words of the key comparison and the 39-character cut.
  const std::string prefixes[] = {"", "", "P", "PREFIX7", "PREFIX08", "PREFIX009", std::string(36, 'x')};
  auto random_key = [&] {
    std::string k = prefixes[rng() % 7];
    for (std::size_t n = 1 + rng() % 3; n > 0; --n) k += alphabet[rng() % 5];
    return k.substr(0, kMaxKeyLength);
  };
  auto expected = [&] { return std::vector<Entry>(model.begin(), model.end()); };
  std::uint32_t inserted = 0;
  for (int stepno = 0; stepno < 1500; ++stepno) {
    SCOPED_TRACE(stepno);
    if (live.empty() || rng() % 4 != 0) {
      std::string k = random_key();
      ASSERT_EQ(insert_key(*t, k, ++inserted), TreeResult::kOk);
      live.push_back(model.emplace(k, inserted));
    } else {
      std::size_t i = rng() % live.size();
      ASSERT_EQ(delete_node(*t, live[i]->second), TreeResult::kOk);
      model.erase(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    ASSERT_THAT(check_tree(*t), ElementsAre());
    ASSERT_EQ(tree_live_count(*t), model.size());
    if (stepno % 10 == 0 || stepno < 100) {
      ASSERT_EQ(walk_forward(*t), expected());
      ASSERT_EQ(walk_backward(*t), expected());
    }
    std::string probe = random_key();
    std::uint32_t pos = 0;
    BTreeNode node;
    TreeResult rc = find_key(*t, probe, pos, node);
    ASSERT_EQ(rc, model.count(probe) ? TreeResult::kOk : TreeResult::kNotFound) << probe;
    if (rc == TreeResult::kOk) {
      EXPECT_EQ(node.key(), probe);
      EXPECT_FALSE(node.deleted());
    } else if (!model.empty()) {
      EXPECT_FALSE(node.deleted()) << "a search that misses stands on a live neighbour";
    }
    if (stepno == 700) {
      // Everything is in the file: a fresh open sees the same tree.
      ASSERT_EQ(close_tree(std::move(t)), TreeResult::kOk);
      t = open_tree(path(), kTreeOpenFlags);
      ASSERT_NE(t, nullptr);
    }
  }
}

// After find_key, the steps continue in key order from the entry found, in
// either direction, through runs of equal and deleted keys.
TEST_F(BTreeTest, StepsFromAFoundEntryFollowTheModel) {
  std::mt19937 rng(7);
  BTreePtr t = open_new(path());
  std::vector<Entry> all;  // Index i-1 holds node i.
  for (std::uint32_t i = 1; i <= 300; ++i) {
    std::string k(1, static_cast<char>('a' + rng() % 12));
    ASSERT_EQ(insert_key(*t, k, i), TreeResult::kOk);
    all.emplace_back(k, i);
  }
  std::vector<bool> deleted(all.size() + 1, false);
  for (int i = 0; i < 120; ++i) {
    std::uint32_t n = 1 + rng() % 300;
    if (deleted[n]) continue;
    deleted[n] = true;
    ASSERT_EQ(delete_node(*t, n), TreeResult::kOk);
  }
  std::multimap<std::string, std::uint32_t> model;
  for (const auto& [k, r] : all)
    if (!deleted[r]) model.emplace(k, r);
  std::vector<Entry> order(model.begin(), model.end());
  for (char c = 'a'; c < 'a' + 12; ++c) {
    SCOPED_TRACE(std::string(1, c));
    std::uint32_t pos = 0;
    BTreeNode node;
    TreeResult rc = find_key(*t, std::string(1, c), pos, node);
    ASSERT_EQ(rc, model.count(std::string(1, c)) ? TreeResult::kOk : TreeResult::kNotFound);
    if (rc != TreeResult::kOk) continue;
    auto here = std::find(order.begin(), order.end(), Entry(std::string(node.key()), node.record()));
    ASSERT_NE(here, order.end());
    std::uint32_t back_pos = pos;
    BTreeNode back = node;
    for (auto it = here + 1; it != order.end(); ++it) {
      ASSERT_EQ(next_node(*t, pos, node), TreeResult::kOk);
      ASSERT_EQ(Entry(std::string(node.key()), node.record()), *it);
    }
    EXPECT_EQ(next_node(*t, pos, node), TreeResult::kEnd);
    // A new search, then backwards.
    ASSERT_EQ(find_key(*t, std::string(1, c), back_pos, back), TreeResult::kOk);
    for (auto it = here; it != order.begin(); --it) {
      ASSERT_EQ(prev_node(*t, back_pos, back), TreeResult::kOk);
      ASSERT_EQ(Entry(std::string(back.key()), back.record()), *(it - 1));
    }
    EXPECT_EQ(prev_node(*t, back_pos, back), TreeResult::kEnd);
  }
}

// A rebuild writes exactly the bytes that node-by-node insertion writes,
// whatever the keys (random lengths, equal keys, 39+ characters, names
// repeated in mixed case) and with deletions and traversals on the way: a
// traversal makes the rebuild build its tree at once and go on inserting
// into it; without one, the tree is built on the sorted keys at the end.
TEST_F(BTreeTest, RebuildWritesTheBytesOfPlainInsertion) {
  enum Keys { kRandom, kNames };
  struct Case {
    const char* name;
    int keys;
    Keys kind;
    int letters;             // kRandom: keys are drawn from this many characters.
    std::uint32_t limit;     // Rebuild node limit.
    bool walk;               // Walk the tree in the middle of the rebuild.
    enum { kClose, kFinishThenClose, kDrop } ending;
  };
  const Case cases[] = {
      {"one key", 1, kRandom, 75, kDefaultRebuildNodeLimit, false, Case::kClose},
      {"one key, walked", 1, kRandom, 75, kDefaultRebuildNodeLimit, true, Case::kClose},
      {"many keys", 20000, kRandom, 75, kDefaultRebuildNodeLimit, false, Case::kFinishThenClose},
      {"many keys, walked", 20000, kRandom, 75, kDefaultRebuildNodeLimit, true, Case::kFinishThenClose},
      {"mostly equal keys", 20000, kRandom, 3, kDefaultRebuildNodeLimit, false, Case::kClose},
      {"mostly equal keys, walked", 20000, kRandom, 3, kDefaultRebuildNodeLimit, true, Case::kClose},
      {"names repeated in mixed case", 30000, kNames, 0, kDefaultRebuildNodeLimit, false, Case::kClose},
      // Enough keys for the sort and the writing to be split over cores.
      {"sorted and written on several cores", 70000, kNames, 0, kDefaultRebuildNodeLimit, false, Case::kClose},
      {"long keys, sorted on several cores", 70000, kRandom, 4, kDefaultRebuildNodeLimit, false, Case::kClose},
      {"dropped without close_tree", 2000, kRandom, 75, kDefaultRebuildNodeLimit, false, Case::kDrop},
      {"dropped without close_tree, walked", 2000, kRandom, 75, kDefaultRebuildNodeLimit, true, Case::kDrop},
      // The limit is met in the middle of an insertion.
      {"beyond the node limit, then node by node", 3000, kRandom, 75, 1024, false, Case::kClose},
      {"beyond the node limit, walked", 3000, kRandom, 75, 1024, true, Case::kClose},
      {"no room at all", 300, kRandom, 75, 1, false, Case::kClose},
  };
  std::mt19937 rng(99);
  // A few hundred names, each in its usual form and now and then all lower
  // or all upper case, so that most keys have equal twins and case matters.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string n(1, static_cast<char>('A' + rng() % 26));
    for (int len = 2 + static_cast<int>(rng() % 12); static_cast<int>(n.size()) < len;)
      n += static_cast<char>('a' + rng() % 26);
    if (rng() % 3 == 0) n += " " + std::string(1, static_cast<char>('A' + rng() % 26)) + "ung";
    names.push_back(n);
  }
  auto draw = [&](const Case& c) {
    if (c.kind == kRandom) {
      std::string k(rng() % 45, ' ');
      for (char& ch : k) ch = static_cast<char>('0' + rng() % c.letters);
      return k;
    }
    std::string k = names[rng() % names.size()];
    const unsigned form = rng() % 20;
    for (char& ch : k) {
      if (form == 0 && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (form == 1 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return k;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain_path = path(std::string("plain ") + c.name);
    const std::string bulk_path = path(std::string("bulk ") + c.name);
    BTreePtr plain = open_new(plain_path);
    BTreePtr bulk = open_new(bulk_path);
    ASSERT_EQ(begin_rebuild(*bulk, c.limit), TreeResult::kOk);
    for (int i = 1; i <= c.keys; ++i) {
      const std::string k = draw(c);
      ASSERT_EQ(insert_key(*plain, k, static_cast<std::uint32_t>(i)), TreeResult::kOk);
      ASSERT_EQ(insert_key(*bulk, k, static_cast<std::uint32_t>(i)), TreeResult::kOk);
      if (i % 97 == 0) {
        std::uint32_t victim = 1 + rng() % static_cast<std::uint32_t>(i);
        ASSERT_EQ(delete_node(*plain, victim), TreeResult::kOk);
        ASSERT_EQ(delete_node(*bulk, victim), TreeResult::kOk);
      }
      if (c.walk && i == c.keys / 2 + 1) EXPECT_EQ(walk_forward(*bulk), walk_forward(*plain));
    }
    EXPECT_EQ(tree_live_count(*bulk), tree_live_count(*plain));
    EXPECT_EQ(tree_next_free(*bulk), tree_next_free(*plain));
    if (c.walk) EXPECT_EQ(walk_forward(*bulk), walk_forward(*plain));
    if (c.limit == kDefaultRebuildNodeLimit) {
      EXPECT_EQ(read_file(bulk_path).size(), kSuperblockSize) << "until written, the file holds an empty tree";
    }
    if (c.ending == Case::kFinishThenClose) {
      ASSERT_EQ(finish_rebuild(*bulk), TreeResult::kOk);
      EXPECT_EQ(finish_rebuild(*bulk), TreeResult::kOk);
      EXPECT_THAT(check_tree(*bulk), ::testing::IsEmpty());
    }
    ASSERT_EQ(close_tree(std::move(plain)), TreeResult::kOk);
    if (c.ending == Case::kDrop)
      bulk.reset();
    else
      ASSERT_EQ(close_tree(std::move(bulk)), TreeResult::kOk);
    const std::string a = read_file(plain_path), b = read_file(bulk_path);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the files differ";
  }
  // Only a tree that never held a key can be rebuilt in memory.
  BTreePtr t = open_new(path("used"));
  ASSERT_EQ(insert_key(*t, "A", 1), TreeResult::kOk);
  EXPECT_EQ(begin_rebuild(*t), TreeResult::kFailed);
}

// The shapes that stress the build of a rebuild, each on one core and on
// several: the neighbours of every entry are found in shares of the key
// order and settled across them, so runs of entries that lean one way for
// long (keys ascending, descending, all equal), or whose neighbours lie far
// outside their share, must come out as the one-by-one insertion makes
// them. Enough keys for several shares, a sort split over cores and a few
// progress steps.
TEST_F(BTreeTest, RebuildShapesAreThoseOfPlainInsertionOnAnyNumberOfCores) {
  constexpr int kKeys = 70000;
  struct Case {
    const char* name;
    std::function<std::string(int)> key;  // The key of the i-th insertion, 0-based.
    std::uint32_t limit = kDefaultRebuildNodeLimit;
  };
  auto number = [](int v) {
    char k[16];
    std::snprintf(k, sizeof k, "%08d", v);
    return std::string(k);
  };
  std::mt19937 rng(7);
  std::vector<int> shuffled(kKeys);
  for (int i = 0; i < kKeys; ++i) shuffled[i] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  const Case cases[] = {
      {"ascending", [&](int i) { return number(i); }},
      {"descending", [&](int i) { return number(kKeys - i); }},
      {"all equal", [](int) { return std::string("SMITH"); }},
      {"random", [&](int i) { return number(shuffled[i]); }},
      // Ascending runs that interleave, the first half of the key order
      // filled before the second.
      {"saw-tooth", [&](int i) { return number((i % 2) * kKeys + i / 2 + (i % 7 == 0 ? kKeys / 2 : 0)); }},
      {"random, beyond the node limit", [&](int i) { return number(shuffled[i] % 5000); }, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain_path = path(std::string("plain ") + c.name);
    {
      BTreePtr plain = open_new(plain_path);
      for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(insert_key(*plain, c.key(i), static_cast<std::uint32_t>(i + 1)), TreeResult::kOk);
        if (i % 89 == 0) {
          ASSERT_EQ(delete_node(*plain, 1 + static_cast<std::uint32_t>(i) / 2), TreeResult::kOk);
        }
      }
      ASSERT_EQ(close_tree(std::move(plain)), TreeResult::kOk);
    }
    const std::string expected = read_file(plain_path);
    for (unsigned workers : {1u, 3u, 16u}) {
      SCOPED_TRACE(workers);
      set_worker_count(workers);
      const std::string bulk_path = path(std::string("bulk ") + c.name + std::to_string(workers));
      BTreePtr bulk = open_new(bulk_path);
      ASSERT_EQ(begin_rebuild(*bulk, c.limit, kKeys), TreeResult::kOk);
      // On 3 cores the keys go in as runs between the deletions, each run
      // set backwards (insert_key once runs are refused, near the limit).
      bool runs_refused = false;
      for (int i = 0; i < kKeys; ++i) {
        const int run = std::min(i % 89 == 0 ? 1 : 90 - i % 89, kKeys - i);  // Up to the next deletion.
        if (workers == 3 && reserve_keys(*bulk, static_cast<std::uint32_t>(run), 8)) {
          for (int r = run; r-- > 0;) {
            set_reserved_key(*bulk, static_cast<std::uint32_t>(r), c.key(i + r), static_cast<std::uint32_t>(i + r + 1));
          }
          i += run - 1;
        } else {
          runs_refused |= workers == 3;
          ASSERT_EQ(insert_key(*bulk, c.key(i), static_cast<std::uint32_t>(i + 1)), TreeResult::kOk);
        }
        if (i % 89 == 0) {
          ASSERT_EQ(delete_node(*bulk, 1 + static_cast<std::uint32_t>(i) / 2), TreeResult::kOk);
        }
      }
      EXPECT_EQ(runs_refused, workers == 3 && c.limit != kDefaultRebuildNodeLimit);
      ASSERT_EQ(finish_rebuild(*bulk, "Building index"), TreeResult::kOk);
      ASSERT_EQ(close_tree(std::move(bulk)), TreeResult::kOk);
      const std::string built = read_file(bulk_path);
      EXPECT_EQ(built.size(), expected.size());
      EXPECT_TRUE(built == expected) << "the files differ";
    }
    set_worker_count(0);
  }
}

// Answers a cancel once the build named "Building index" is half done.
class CancelHalfWay : public ProgressDisplay {
 public:
  void start(std::string_view what, std::uint64_t) override { building = what == "Building index"; }
  bool update(std::uint64_t done, std::uint64_t total) override {
    if (building && done * 2 >= total) cancelled = true;
    return !cancelled;
  }
  void finish() override { building = false; }
  bool building = false;
  bool cancelled = false;
};

// A cancel while the shape is built (not only at its end) abandons the
// rebuild: the file keeps the empty tree it had (for the caller to
// discard), on one core and on many.
TEST_F(BTreeTest, ACancelInTheMiddleOfTheBuildLeavesTheEmptyTree) {
  for (unsigned workers : {1u, 16u}) {
    SCOPED_TRACE(workers);
    set_worker_count(workers);
    const std::string file = path("cancelled" + std::to_string(workers));
    BTreePtr t = open_new(file);
    ASSERT_EQ(begin_rebuild(*t, kDefaultRebuildNodeLimit, 300000), TreeResult::kOk);
    for (std::uint32_t i = 1; i <= 300000; ++i)
      ASSERT_EQ(insert_key(*t, std::to_string(i * 7919u % 300007u), i), TreeResult::kOk);
    const std::string before = read_file(file);
    CancelHalfWay display;
    set_progress_display(&display);
    EXPECT_EQ(finish_rebuild(*t, "Building index"), TreeResult::kFailed);
    set_progress_display(nullptr);
    EXPECT_TRUE(display.cancelled);
    EXPECT_TRUE(read_file(file) == before);
    EXPECT_EQ(before.size(), kSuperblockSize);
    EXPECT_EQ(tree_root(*t), 0u);
  }
  set_worker_count(0);
}

// ---- Damaged files -----------------------------------------------------------

// D B F A C E G: a complete tree, node n holding the n-th key.
std::string sound_file(const std::string& path) {
  BTreePtr t = open_tree(path, kTreeCreateFlags, kTreeCreateMode);
  for (const char* k : {"D", "B", "F", "A", "C", "E", "G"}) insert_key(*t, k, static_cast<std::uint32_t>(k[0]));
  close_tree(std::move(t));
  return read_file(path);
}

TEST_F(BTreeTest, OpenRefusesFilesThatAreNoIndex) {
  const std::string sound = sound_file(path("sound"));
  struct Case {
    const char* name;
    std::string bytes;
    TreeResult why;
  };
  std::string magic = sound, version = sound;
  magic[0] = 0x52;
  version[2] = 6;
  const Case cases[] = {
      {"wrong magic", magic, TreeResult::kBadMagic},
      {"wrong version", version, TreeResult::kBadMagic},
      {"a text file", "This is no index file at all.\n", TreeResult::kBadMagic},
      {"shorter than the superblock", sound.substr(0, 10), TreeResult::kFailed},
      {"one byte", "Q", TreeResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), c.bytes);
    TreeResult why = TreeResult::kOk;
    EXPECT_EQ(open_tree(path(), kTreeOpenFlags, kTreeCreateMode, &why), nullptr);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read_file(path()), c.bytes) << "a refused file stays as it was";
  }
}

// Damage at named places of a sound file: every operation that meets it
// answers -1 (never a crash or a hang), nothing is written outside the file's
// nodes, and the check says what is wrong.
TEST_F(BTreeTest, DamagedFilesFailCleanly) {
  const std::string sound = sound_file(path("sound"));
  struct Case {
    const char* name;
    void (*damage)(std::string& b);
    std::vector<std::string> findings;
    // What the walks end with: kEnd when all is readable, kTreeDamaged
    // round a cycle.
    TreeResult walk = TreeResult::kFailed;
  };
  const Case cases[] = {
      {"truncated node",
       [](std::string& b) { b.resize(at(7) + 30); },
       {"next_free 8 but the file holds nodes only up to 6", "node 3: right link 7 lies beyond the end of the file",
        "live_count 7 but 6 live nodes were reached"}},
      {"link beyond next_free",
       [](std::string& b) { put_u32(b, at(2) + 8, 9); },
       {"node 2: left link 9 is not below next_free 8", "node 4: not reached from the root",
        "live_count 7 but 6 live nodes were reached"}},
      {"link far beyond the file",
       [](std::string& b) { put_u32(b, at(3) + 12, 0xFFFFFFF0); },
       {"node 3: right link 4294967280 is not below next_free 8", "node 7: not reached from the root",
        "live_count 7 but 6 live nodes were reached"}},
      {"cycle back to the root",
       [](std::string& b) { put_u32(b, at(7) + 12, 1); },
       {"node 7: right link 1 reaches a node a second time"},
       TreeResult::kTreeDamaged},
      {"cycle onto itself",
       [](std::string& b) { put_u32(b, at(4) + 8, 4); },
       {"node 4: left link 4 reaches a node a second time"},
       TreeResult::kTreeDamaged},
      {"key without NUL",
       [](std::string& b) { b.replace(at(5) + 16, 40, std::string(40, 'K')); },
       {"node 5: key has no NUL", "live_count 7 but 6 live nodes were reached"}},
      {"self that is not the node's number",
       [](std::string& b) { put_u32(b, at(6), 3); },
       {"node 6: self is 3", "live_count 7 but 6 live nodes were reached"}},
      {"balance out of range",
       [](std::string& b) { put_u16(b, at(1) + 58, 5); },
       {"node 1: balance 5 is not -1, 0 or +1", "node 2: not reached from the root",
        "node 3: not reached from the root", "node 4: not reached from the root",
        "node 5: not reached from the root", "node 6: not reached from the root",
        "node 7: not reached from the root", "live_count 7 but 0 live nodes were reached"}},
      {"root beyond next_free",
       [](std::string& b) { put_u32(b, 8, 40); },
       {"root 40 is not below next_free 8", "node 1: not reached from the root", "node 2: not reached from the root",
        "node 3: not reached from the root", "node 4: not reached from the root", "node 5: not reached from the root",
        "node 6: not reached from the root", "node 7: not reached from the root",
        "live_count 7 but 0 live nodes were reached"}},
      {"next_free absurd",
       [](std::string& b) { put_u32(b, 4, 0xFFFFFFF0); },
       {"next_free 4294967280 but the file holds nodes only up to 7"},
       TreeResult::kEnd},
      {"next_free zero",
       [](std::string& b) { put_u32(b, 4, 0); },
       {"next_free is 0 (node numbers start at 1)", "root 1 is not below next_free 0",
        "live_count 7 but 0 live nodes were reached"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    c.damage(bytes);
    write_file(path(), bytes);
    BTreePtr t = open_tree(path(), kTreeOpenFlags);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(check_tree(*t), c.findings);

    // Walks end, in either direction, with -1 or at the end of what they
    // could read; never in a loop.
    std::uint32_t pos = 0;
    BTreeNode node;
    int steps = 0;
    TreeResult forward = first_node(*t, pos, node);
    while (forward == TreeResult::kOk && ++steps < 100) forward = next_node(*t, pos, node);
    TreeResult backward = last_node(*t, pos, node);
    while (backward == TreeResult::kOk && ++steps < 200) backward = prev_node(*t, pos, node);
    EXPECT_LT(steps, 200);
    // A cycle ends a walk at whichever comes first: the history stack's
    // depth, or the live count of entries returned.
    auto as_expected = [&](TreeResult got) {
      return got == c.walk || (c.walk == TreeResult::kTreeDamaged && got == TreeResult::kStackOverflow);
    };
    EXPECT_TRUE(as_expected(forward)) << static_cast<int>(forward);
    EXPECT_TRUE(as_expected(backward)) << static_cast<int>(backward);
    for (const char* k : {"A", "C", "E", "G", "Z", "0"}) {
      TreeResult rc = find_key(*t, k, pos, node);
      EXPECT_TRUE(tree_failed(rc) || rc == TreeResult::kOk || rc == TreeResult::kNotFound);
    }
    // An insertion either succeeds where the tree is sound or fails; it
    // never writes beyond the end of the file plus one node.
    const std::size_t size_before = read_file(path()).size();
    insert_key(*t, "CC", 99);
    insert_key(*t, "ZZ", 99);
    EXPECT_LE(read_file(path()).size(), std::max(size_before, at(8)) + 2 * kNodeSize);
    t.reset();
  }
}

TEST_F(BTreeTest, DeepOrCyclicPathsOverflowTheStackNotTheBuffer) {
  // A chain of 70 nodes, each the left child of the one before, keys
  // falling from "y" to "4": not a sound tree, but a valid file for every
  // read, and deeper than any stack or descent may go.
  const std::uint32_t count = 70;
  std::string b(at(count + 1), '\0');
  put_u16(b, 0, kBTreeMagic);
  put_u16(b, 2, kBTreeVersion);
  put_u32(b, 4, count + 1);
  put_u32(b, 8, 1);
  put_u32(b, 12, count);
  for (std::uint32_t n = 1; n <= count; ++n) {
    put_u32(b, at(n), n);
    put_u32(b, at(n) + 4, n);
    put_u32(b, at(n) + 8, n < count ? n + 1 : 0);
    b[at(n) + 16] = static_cast<char>('z' - n);
  }
  write_file(path(), b);
  BTreePtr t = open_tree(path(), kTreeOpenFlags);
  ASSERT_NE(t, nullptr);
  std::uint32_t pos = 0;
  BTreeNode node;
  EXPECT_EQ(first_node(*t, pos, node), TreeResult::kStackOverflow);
  EXPECT_EQ(find_key(*t, "0", pos, node), TreeResult::kStackOverflow);
  // The top 29 levels can still be searched.
  EXPECT_EQ(find_key(*t, std::string(1, static_cast<char>('z' - 20)), pos, node), TreeResult::kOk);
  EXPECT_EQ(pos, 20u);
  EXPECT_EQ(last_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(pos, 1u);
  // Insertion keeps no stack; its descent is bounded instead.
  EXPECT_EQ(insert_key(*t, "0", 1), TreeResult::kFailed);
  EXPECT_EQ(read_file(path()), b);
  // Every balance is wrong; the check lists the first 20 and counts the rest.
  std::vector<std::string> findings = check_tree(*t);
  ASSERT_EQ(findings.size(), kMaxFindingsPerKind + 1);
  EXPECT_EQ(findings[0], "node 69: balance 0 but the heights differ by -1");
  EXPECT_EQ(findings[19], "node 50: balance 0 but the heights differ by -20");
  EXPECT_EQ(findings[20], "49 more wrong balances");

  // A cycle from the bottom of the chain back to its top.
  put_u32(b, at(count) + 12, 1);
  write_file(path(), b);
  t = open_tree(path(), kTreeOpenFlags);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(insert_key(*t, "45", 1), TreeResult::kFailed);
  EXPECT_EQ(find_key(*t, "45", pos, node), TreeResult::kStackOverflow);
  EXPECT_EQ(last_node(*t, pos, node), TreeResult::kOk);
  EXPECT_EQ(prev_node(*t, pos, node), TreeResult::kOk);
  EXPECT_THAT(check_tree(*t), ElementsAre("node 70: right link 1 reaches a node a second time"));
}

TEST_F(BTreeTest, TheCheckFindsWrongBalancesOrderAndCounts) {
  const std::string sound = sound_file(path("sound"));
  struct Case {
    const char* name;
    void (*damage)(std::string& b);
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"sound", [](std::string&) {}, {}},
      {"balance off by one", [](std::string& b) { put_u16(b, at(3) + 58, 0xFFFF); },
       {"node 3: balance -1 but the heights differ by 0"}},
      {"keys swapped", [](std::string& b) { b[at(4) + 16] = 'C'; b[at(5) + 16] = 'A'; },
       {"node 2: key \"B\" follows \"C\" of node 4 in key order",
        "node 5: key \"A\" follows \"B\" of node 2 in key order"}},
      {"equal keys against insertion order", [](std::string& b) { b[at(2) + 16] = 'D'; b[at(5) + 16] = 'D'; },
       {"node 1: equal key \"D\" follows the newer node 5 in key order"}},
      {"key out of its grandparent's range", [](std::string& b) { b[at(6) + 16] = 'C'; },
       {"node 6: key \"C\" follows \"D\" of node 1 in key order"}},
      {"live_count wrong", [](std::string& b) { put_u32(b, 12, 6); },
       {"live_count 6 but 7 live nodes were reached"}},
      {"deleted field not 0 or 1", [](std::string& b) { put_u16(b, at(7) + 56, 2); },
       {"node 7: deleted field is 2", "live_count 7 but 6 live nodes were reached"}},
      {"odd bytes in keys are shown escaped", [](std::string& b) { b[at(5) + 16] = '\x01'; },
       {"node 5: key \"\\x01\" follows \"B\" of node 2 in key order"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    c.damage(bytes);
    write_file(path(), bytes);
    BTreePtr t = open_tree(path(), kTreeOpenFlags);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(check_tree(*t), c.findings);
  }
}

// Closing writes the superblock only when the file does not hold it
// already: a tree that was only read (here through a read-only handle, on
// which an insert fails) leaves its file, and the file's time, as they were.
TEST_F(BTreeTest, CloseWritesNothingForATreeThatWasOnlyRead) {
  sound_file(path());
  const std::string before = read_file(path());
  struct stat st_before {};
  ASSERT_EQ(::stat(path().c_str(), &st_before), 0);
  BTreePtr t = open_tree(path(), O_RDONLY);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(walk_forward(*t).size(), 7u);
  EXPECT_EQ(insert_key(*t, "H", 1), TreeResult::kFailed);
  EXPECT_EQ(close_tree(std::move(t)), TreeResult::kOk);
  EXPECT_EQ(read_file(path()), before);
  BTreePtr writable = open_tree(path(), kTreeOpenFlags);
  ASSERT_NE(writable, nullptr);
  EXPECT_EQ(walk_forward(*writable).size(), 7u);
  EXPECT_EQ(close_tree(std::move(writable)), TreeResult::kOk);
  struct stat st_after {};
  ASSERT_EQ(::stat(path().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  // An empty file cannot be initialised through a read-only handle.
  write_file(path("empty"), "");
  EXPECT_EQ(open_tree(path("empty"), O_RDONLY), nullptr);
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

// A damaged file whose every node points both children at the next one
// (balances sound, depth 28): an unbounded in-order walk would return
// 2^28 - 1 entries. Each walk stops once it has returned the live count.
TEST(BTreeDamage, AWalkOverSharedNodesStopsAtTheLiveCount) {
  TempDir dir;
  const std::string path = dir.file("shared.idx");
  constexpr std::uint32_t kNodes = 28;
  std::string b(at(kNodes + 1), '\0');
  put_u16(b, 0, kBTreeMagic);
  put_u16(b, 2, kBTreeVersion);
  put_u32(b, 4, kNodes + 1);
  put_u32(b, 8, 1);
  put_u32(b, 12, kNodes);
  for (std::uint32_t n = 1; n <= kNodes; ++n) {
    put_u32(b, at(n), n);
    put_u32(b, at(n) + 4, n);
    if (n < kNodes) {
      put_u32(b, at(n) + 8, n + 1);
      put_u32(b, at(n) + 12, n + 1);
    }
    b[at(n) + 16] = 'K';
  }
  // The live count as it should be, and forged past any file (the walk is
  // then bounded by the nodes there are).
  for (std::uint32_t live : {kNodes, 0xFFFFFFFFu}) {
    SCOPED_TRACE(live);
    put_u32(b, 12, live);
    write_file(path, b);
    BTreePtr t = open_tree(path, O_RDONLY);
    ASSERT_NE(t, nullptr);
    for (auto [first, step] : {std::pair{&first_node, &next_node}, std::pair{&last_node, &prev_node}}) {
      std::uint32_t pos = 0;
      BTreeNode node;
      std::uint64_t returned = 0;
      TreeResult rc = first(*t, pos, node);
      for (; rc == TreeResult::kOk && returned < 1000; rc = step(*t, pos, node)) ++returned;
      EXPECT_EQ(rc, TreeResult::kTreeDamaged);
      EXPECT_EQ(returned, kNodes);
    }
  }
  EXPECT_STREQ(btree_error_text(TreeResult::kTreeDamaged), "index damaged: Reindex repairs it");
}

// A sound walk goes on across direction changes and inserts made during it.
TEST(BTreeDamage, ASoundWalkIsNeverStopped) {
  TempDir dir;
  BTreePtr t = open_new(dir.file("t.idx"));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(insert_key(*t, std::to_string(100 + i), i + 1), TreeResult::kOk);
  std::uint32_t pos = 0;
  BTreeNode node;
  ASSERT_EQ(first_node(*t, pos, node), TreeResult::kOk);
  // Back and forth many more times than there are entries.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(i % 2 ? prev_node(*t, pos, node) : next_node(*t, pos, node), TreeResult::kOk);
  // Keys inserted ahead of a walk (which may or may not meet them, as the
  // rotations go) do not stop it.
  int returned = 1;
  TreeResult rc = first_node(*t, pos, node);
  for (int i = 0; rc == TreeResult::kOk; ++i, rc = next_node(*t, pos, node)) {
    if (i < 30) ASSERT_EQ(insert_key(*t, "999" + std::to_string(i), 1000 + i), TreeResult::kOk);
    ++returned;
  }
  EXPECT_EQ(rc, TreeResult::kEnd);
  EXPECT_GT(returned, 50);
}

}  // namespace
}  // namespace tally
