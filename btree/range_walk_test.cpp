#include "btree/range_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;
using testing::write_file;
using Entry = std::pair<std::string, std::uint32_t>;

std::vector<Entry> walk_one_by_one(BTree& t, TreeResult& end) {
  std::vector<Entry> out;
  std::uint32_t pos = 0;
  BTreeNode node;
  TreeResult rc = first_node(t, pos, node);
  for (; rc == TreeResult::kOk; rc = next_node(t, pos, node)) out.emplace_back(std::string(node.key()), node.record());
  end = rc;
  return out;
}

struct Collect : RangeVisitor {
  std::vector<Entry>* out;
  bool entry(const BTreeNode& node) override {
    out->emplace_back(std::string(node.key()), node.record());
    return true;
  }
};

// The ranges walked one after the other, each kept to its height, and
// every entry put together in range order; `most` is the planned size.
std::vector<Entry> walk_in_ranges(BTree& t, std::uint64_t most, std::size_t* ranges = nullptr) {
  WalkPlan plan;
  EXPECT_EQ(plan_walk(t, most, plan), TreeResult::kOk);
  std::vector<Entry> out;
  Collect visit;
  visit.out = &out;
  for (const WalkRange& range : plan.ranges) {
    const std::size_t before = out.size();
    bool too_deep = true;
    EXPECT_EQ(walk_range(t, plan, range, true, visit, &too_deep), TreeResult::kOk);
    EXPECT_FALSE(too_deep);
    EXPECT_LE(out.size() - before, range.most());
    if (range.whole) {
      EXPECT_LE(range.most(), std::max<std::uint64_t>(most, 1));
    }
  }
  if (ranges != nullptr) *ranges = plan.ranges.size();
  return out;
}

// Trees made by insertion (random keys with many duplicates, some entries
// deleted) and by a rebuild: the ranges give exactly the one walk's
// entries, for ranges of every size from single nodes to the whole tree.
TEST(RangeWalk, RangesPutTogetherAreTheOneWalk) {
  TempDir dir;
  std::mt19937 random(29);
  struct Case {
    const char* name;
    std::uint32_t entries;
    bool rebuild;
    int deleted_per_mille;
  } cases[] = {{"empty", 0, false, 0},         {"one", 1, false, 0},         {"inserted", 3000, false, 0},
               {"inserted, deleted", 3000, false, 300}, {"every entry deleted", 200, false, 1000},
               {"rebuilt", 5000, true, 0},    {"rebuilt, deleted", 5000, true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".idx");
    BTreePtr t = open_tree(path, kTreeCreateFlags);
    ASSERT_NE(t, nullptr);
    if (c.rebuild) {
      ASSERT_EQ(begin_rebuild(*t), TreeResult::kOk);
    }
    for (std::uint32_t r = 1; r <= c.entries; ++r) {
      ASSERT_EQ(insert_key(*t, "K" + std::to_string(random() % 97), r), TreeResult::kOk);
    }
    if (c.rebuild) {
      ASSERT_EQ(finish_rebuild(*t), TreeResult::kOk);
    }
    for (std::uint32_t n = 1; n < tree_next_free(*t); ++n) {
      if (static_cast<int>(random() % 1000) < c.deleted_per_mille) {
        ASSERT_EQ(delete_node(*t, n), TreeResult::kOk);
      }
    }
    TreeResult end = TreeResult::kOk;
    const std::vector<Entry> expected = walk_one_by_one(*t, end);
    ASSERT_EQ(end, TreeResult::kEnd);
    for (std::uint64_t most : {0ull, 1ull, 3ull, 6ull, 7ull, 100ull, 1000ull, 1ull << 40}) {
      SCOPED_TRACE(most);
      std::size_t ranges = 0;
      EXPECT_EQ(walk_in_ranges(*t, most, &ranges), expected);
      if (c.entries > 1000 && most <= 100) {
        EXPECT_GT(ranges, 30u);
      }
    }
  }
}

void put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}
std::size_t at(std::uint32_t n) { return kSuperblockSize + kNodeSize * n; }

// An index file of the given nodes: key, left, right, balance each.
struct RawNode {
  char key;
  std::uint32_t left, right;
  int balance;
};
std::string index_bytes(const std::vector<RawNode>& nodes) {
  const std::uint32_t count = static_cast<std::uint32_t>(nodes.size());
  std::string b(at(count + 1), '\0');
  b[0] = 0x51, b[1] = 0x22, b[2] = 7;
  put32(b, 4, count + 1);
  put32(b, 8, 1);
  put32(b, 12, count);
  for (std::uint32_t n = 1; n <= count; ++n) {
    const RawNode& node = nodes[n - 1];
    put32(b, at(n), n);
    put32(b, at(n) + 4, n);
    put32(b, at(n) + 8, node.left);
    put32(b, at(n) + 12, node.right);
    b[at(n) + 16] = node.key;
    b[at(n) + 58] = static_cast<char>(node.balance);
    b[at(n) + 59] = node.balance < 0 ? '\xff' : '\0';
  }
  return b;
}

// Files whose balances do not tell the truth. A chain of 40 left children,
// every balance 0, cannot be planned (its path has more left turns than one
// walk holds): the caller walks one by one, which reports it. A subtree
// deeper than its balances say stops a range kept to its height (which
// says so) and, once let go on, gives what one walk gives.
TEST(RangeWalk, ShapesThatDoNotFitTheBalancesAreLeftToTheOneWalk) {
  TempDir dir;
  std::vector<RawNode> chain;
  for (std::uint32_t n = 1; n <= 40; ++n) chain.push_back({static_cast<char>('z' - n), n < 40 ? n + 1 : 0, 0, 0});
  write_file(dir.file("chain.idx"), index_bytes(chain));
  BTreePtr t = open_tree(dir.file("chain.idx"), O_RDONLY);
  ASSERT_NE(t, nullptr);
  WalkPlan plan;
  EXPECT_EQ(plan_walk(*t, 1000, plan), TreeResult::kFailed);
  TreeResult end = TreeResult::kOk;
  walk_one_by_one(*t, end);
  EXPECT_EQ(end, TreeResult::kStackOverflow);

  // "m" leans right by its balance, but its left side is a chain of five.
  write_file(dir.file("lean.idx"), index_bytes({{'m', 2, 7, +1},
                                                {'e', 3, 0, 0},
                                                {'d', 4, 0, 0},
                                                {'c', 5, 0, 0},
                                                {'b', 6, 0, 0},
                                                {'a', 0, 0, 0},
                                                {'z', 0, 0, 0}}));
  t = open_tree(dir.file("lean.idx"), O_RDONLY);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(plan_walk(*t, 1000, plan), TreeResult::kOk);
  ASSERT_EQ(plan.ranges.size(), 1u);
  EXPECT_EQ(plan.ranges[0].height, 2);
  std::vector<Entry> out;
  Collect visit;
  visit.out = &out;
  bool too_deep = false;
  EXPECT_EQ(walk_range(*t, plan, plan.ranges[0], true, visit, &too_deep), TreeResult::kOk);
  EXPECT_TRUE(too_deep);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(walk_range(*t, plan, plan.ranges[0], false, visit, &too_deep), TreeResult::kOk);
  EXPECT_FALSE(too_deep);
  EXPECT_EQ(out, walk_one_by_one(*t, end));
  // A plan that must split it finds a child where the balances say none is.
  EXPECT_EQ(plan_walk(*t, 0, plan), TreeResult::kFailed);
}

}  // namespace
}  // namespace tally
