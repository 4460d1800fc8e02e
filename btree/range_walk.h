// A walk of an index's live entries in key order, split into ranges that
// can each be walked on a core of its own: the ranges' entries put together
// in range order are exactly the entries that one walk (first_node, then
// next_node until kEnd) returns, and each range ends with the failure that
// walk would meet inside it.
//
// The split is made by a few descents from the root and changes nothing in
// the file. A range is either a whole subtree, small enough to hold at most
// a given number of entries, or one node between two such subtrees. The
// height of every subtree is known from the root's height and the balances
// on the way down (height(right) - height(left)), so a subtree of height h
// holds at most 2^h - 1 nodes in a sound file, whatever the table's size.
//
// Threads: plan_walk runs on the tree's owner's thread and leaves the tree
// ready for loads from any thread (NodeStore::prepare_shared_loads);
// walk_range may then run on many threads at once, reading the file (or its
// mapping) and nothing else of the tree, until the owner uses the tree
// again. The node cache and the traversal state are not touched.
#ifndef TALLY_BTREE_RANGE_WALK_H_
#define TALLY_BTREE_RANGE_WALK_H_

#include <cstdint>
#include <vector>

#include "btree/btree.h"

namespace tally {

struct WalkRange {
  std::uint32_t node = 0;         // The range's top node.
  bool whole = false;             // The subtree under `node`; else `node` alone.
  std::uint8_t height = 0;        // The subtree's height by its balances (whole).
  std::uint8_t left_turns = 0;    // Steps to a left child from the root to node.
  std::uint8_t right_turns = 0;   // Steps to a right child.

  // The most nodes the range holds in a sound file.
  std::uint64_t most() const { return whole ? (std::uint64_t{1} << height) - 1 : 1; }
};

struct WalkPlan {
  std::vector<WalkRange> ranges;  // In key order.
  // The most entries one walk may return (btree.h): the live count, no more
  // than the nodes the file holds. A further entry means a damaged file.
  std::uint64_t limit = 0;
  // The most nodes a range may load before the walk is taken for damaged.
  std::uint64_t nodes = 0;
};

// Plans the walk of `tree` in ranges of at most `most_entries` entries (at
// least 1). kOk with the plan (no ranges for an empty tree). kFailed, with
// nothing promised of `plan`, when a node cannot be read, the shape does not
// fit the balances, a path is longer than a walk's history holds, or the
// tree is being rebuilt or changed: the caller then walks with next_node,
// which reports what it meets.
TreeResult plan_walk(BTree& tree, std::uint64_t most_entries, WalkPlan& plan);

// What walk_range hands each live entry to; answers false to stop the walk.
class RangeVisitor {
 public:
  virtual ~RangeVisitor() = default;
  virtual bool entry(const BTreeNode& node) = 0;
};

// Walks the live entries of `range` in key order, handing each to `visit`.
// kOk when the range is done or the visitor stopped it; kFailed when a node
// cannot be read or is unsound; kStackOverflow where one walk's history
// stacks would overflow; kTreeDamaged when the range loads more nodes than
// plan.nodes. With `keep_to_height`, a whole range that goes deeper than its
// height ends the walk early and sets *too_deep (balances that do not tell
// the truth): the caller then walks the range again without the bound, on
// its own thread, so that no thread holds more than planned.
// Safe on several threads at once after plan_walk (above).
TreeResult walk_range(const BTree& tree, const WalkPlan& plan, const WalkRange& range, bool keep_to_height,
                      RangeVisitor& visit, bool* too_deep = nullptr);

}  // namespace tally

#endif  // TALLY_BTREE_RANGE_WALK_H_
