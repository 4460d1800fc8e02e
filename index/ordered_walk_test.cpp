#include "index/ordered_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/parallel.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;
using testing::write_file;

// What a walk gives: each entry's text, and how it ended.
struct Outcome {
  std::string text;
  std::uint64_t entries = 0;
  TreeResult end = TreeResult::kEnd;
  bool failed_at_first = false;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.entries << " entries, end " << static_cast<int>(o.end) << (o.failed_at_first ? " at first" : "");
}

void append_entry(std::string_view key, std::uint32_t record, std::string& out) {
  out.append(key);
  out += '=';
  out += std::to_string(record);
  out += ' ';
}

// The model: one walk, first_node then next_node.
Outcome one_walk(BTree& t) {
  Outcome o;
  std::uint32_t pos = 0;
  BTreeNode node;
  TreeResult rc = first_node(t, pos, node);
  for (; rc == TreeResult::kOk; rc = next_node(t, pos, node)) {
    append_entry(node.key(), node.record(), o.text);
    ++o.entries;
  }
  o.end = rc;
  o.failed_at_first = tree_failed(rc) && o.entries == 0;
  if (!tree_failed(rc)) o.end = TreeResult::kEnd;
  return o;
}

// With `slow`, the first worker dawdles over some entries, so that the
// ranges end out of their order and the others run ahead of it.
struct Lines : EntryFormatter {
  bool slow = false;
  void format(unsigned worker, std::string_view key, std::uint32_t record, const char*, std::string& out) override {
    if (slow && worker == 0 && record % 61 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    append_entry(key, record, out);
  }
};

struct WalkMode {
  bool run_ahead = false;
  bool alternate = false;
  bool slow = false;
};

// The same through OrderedWalk, the text made by the workers and checked
// against the kept keys and records. With alternate, the batch before's
// slots are checked to be as they were handed out.
Outcome ordered_walk(BTree& t, std::size_t batch_bytes, const WalkMode& mode = WalkMode()) {
  Outcome o;
  Lines lines;
  lines.slow = mode.slow;
  OrderedWalkLimits limits;
  limits.batch_bytes = batch_bytes;
  limits.run_ahead = mode.run_ahead;
  limits.alternate = mode.alternate;
  OrderedWalk walk(t, nullptr, true, &lines, limits);
  OrderedWalk::Fill fill;
  std::vector<const OrderedWalk::Slot*> before;
  std::vector<std::string> before_text;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    EXPECT_GT(walk.slot_count(), 0u);
    for (std::size_t s = 0; s < before.size(); ++s) EXPECT_EQ(before[s]->text, before_text[s]);
    before.clear();
    before_text.clear();
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      if (mode.alternate) {
        before.push_back(&walk.slot(s));
        before_text.push_back(walk.slot(s).text);
      }
      const OrderedWalk::Slot& slot = walk.slot(s);
      std::string kept;
      for (std::size_t k = 0; k < slot.size(); ++k) append_entry(slot.key(k), slot.records[k], kept);
      EXPECT_EQ(kept, slot.text);
      o.text += slot.text;
      o.entries += slot.size();
    }
  }
  EXPECT_EQ(walk.entries_served(), o.entries);
  o.end = fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd;
  o.failed_at_first = fill == OrderedWalk::Fill::kFailed && walk.failed_at_first();
  EXPECT_EQ(walk.next_batch(), fill);  // It stays ended.
  return o;
}

// Every walk, on 1 to 16 workers, in batches of one entry to all of them,
// with workers at a barrier per batch or running ahead (fewer workers
// than ranges, a slow one), gives what the one walk gives.
void expect_as_one_walk(BTree& t, bool slow = false) {
  const Outcome model = one_walk(t);
  for (unsigned workers : {1u, 2u, 7u, 16u}) {
    set_worker_count(workers);
    for (std::size_t batch : {std::size_t{1}, std::size_t{600}, std::size_t{5000}, std::size_t{1} << 24}) {
      for (const WalkMode& mode : {WalkMode{false, false, false}, WalkMode{true, false, slow},
                                   WalkMode{true, true, slow}, WalkMode{false, true, false}}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, batches of " + std::to_string(batch) + " bytes" +
                     (mode.run_ahead ? ", running ahead" : "") + (mode.alternate ? ", alternate" : ""));
        EXPECT_EQ(ordered_walk(t, batch, mode), model);
      }
    }
  }
  set_worker_count(0);
}

void put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}
std::size_t at(std::uint32_t n) { return kSuperblockSize + kNodeSize * n; }

TEST(OrderedWalk, SoundIndicesGiveTheOneWalkOnEveryCount) {
  TempDir dir;
  std::mt19937 random(7);
  BTreePtr t = open_tree(dir.file("t.idx"), kTreeCreateFlags);
  ASSERT_NE(t, nullptr);
  expect_as_one_walk(*t);  // Empty.
  for (std::uint32_t r = 1; r <= 4000; ++r) ASSERT_EQ(insert_key(*t, "k" + std::to_string(random() % 300), r), TreeResult::kOk);
  // Uneven: most of one side of the tree deleted.
  for (std::uint32_t n = 1; n < tree_next_free(*t); ++n) {
    BTreeNode node;
    ASSERT_EQ(read_node(*t, n, node), TreeResult::kOk);
    if (node.key() < "k2" && random() % 10 != 0) ASSERT_EQ(delete_node(*t, n), TreeResult::kOk);
  }
  expect_as_one_walk(*t, true);
}

// Damaged files end as the one walk ends, after the same entries: nodes
// that share children (more entries than the live count), a path longer
// than a walk holds, and a file cut short at many places.
TEST(OrderedWalk, DamagedIndicesFailWhereTheOneWalkFails) {
  TempDir dir;
  {
    // Node n's children are both n + 1: 2^27 paths over 28 nodes.
    constexpr std::uint32_t kNodes = 28;
    std::string b(at(kNodes + 1), '\0');
    b[0] = 0x51, b[1] = 0x22, b[2] = 7;
    put32(b, 4, kNodes + 1);
    put32(b, 8, 1);
    put32(b, 12, kNodes);
    for (std::uint32_t n = 1; n <= kNodes; ++n) {
      put32(b, at(n), n);
      put32(b, at(n) + 4, n);
      if (n < kNodes) put32(b, at(n) + 8, n + 1), put32(b, at(n) + 12, n + 1);
      b[at(n) + 16] = 'K';
    }
    write_file(dir.file("shared.idx"), b);
    BTreePtr t = open_tree(dir.file("shared.idx"), O_RDONLY);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(one_walk(*t).end, TreeResult::kTreeDamaged);
    expect_as_one_walk(*t);
  }
  {
    // A chain of 40 left children.
    constexpr std::uint32_t kNodes = 40;
    std::string b(at(kNodes + 1), '\0');
    b[0] = 0x51, b[1] = 0x22, b[2] = 7;
    put32(b, 4, kNodes + 1);
    put32(b, 8, 1);
    put32(b, 12, kNodes);
    for (std::uint32_t n = 1; n <= kNodes; ++n) {
      put32(b, at(n), n);
      put32(b, at(n) + 4, n);
      put32(b, at(n) + 8, n < kNodes ? n + 1 : 0);
      b[at(n) + 16] = static_cast<char>('z' - n);
    }
    write_file(dir.file("chain.idx"), b);
    BTreePtr t = open_tree(dir.file("chain.idx"), O_RDONLY);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(one_walk(*t).end, TreeResult::kStackOverflow);
    expect_as_one_walk(*t);
  }
  {
    const std::string path = dir.file("cut.idx");
    BTreePtr t = open_tree(path, kTreeCreateFlags);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(begin_rebuild(*t), TreeResult::kOk);
    for (std::uint32_t r = 1; r <= 3000; ++r) ASSERT_EQ(insert_key(*t, "k" + std::to_string(r % 500), r), TreeResult::kOk);
    ASSERT_EQ(close_tree(std::move(t)), TreeResult::kOk);
    const std::string whole = testing::read_file(path);
    for (std::size_t cut : {at(1) + 30, at(700), at(1500) + 7, at(2999)}) {
      SCOPED_TRACE(cut);
      write_file(path, whole.substr(0, cut));
      BTreePtr c = open_tree(path, O_RDONLY);
      ASSERT_NE(c, nullptr);
      EXPECT_TRUE(tree_failed(one_walk(*c).end));
      expect_as_one_walk(*c);
    }
  }
}

}  // namespace
}  // namespace tally
