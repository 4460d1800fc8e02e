// The BTree structure as the engine's own files see it: the node store and
// the traversal state. btree.h keeps it opaque to everyone else.
#ifndef TALLY_BTREE_BTREE_INTERNAL_H_
#define TALLY_BTREE_BTREE_INTERNAL_H_

#include <cstdint>
#include <memory>

#include "btree/btree.h"
#include "btree/node_store.h"
#include "btree/rank_rebuild.h"

namespace tally {

// The history stacks hold positions 1..29; position 0 is the sentinel.
inline constexpr int kStackPositions = 30;

struct StackEntry {
  std::uint32_t node;
  std::uint16_t depth;  // The tree's depth right after the push.
};

struct HistoryStack {
  int top = 0;
  StackEntry entry[kStackPositions] = {};
};

class BTree {
 public:
  BTree() = default;
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  NodeStore store;
  std::uint16_t depth = 0;   // Depth of the current node during a traversal.
  HistoryStack right_stack;  // Nodes left by going to their right child.
  HistoryStack left_stack;   // Nodes left by going to their left child.
  // A rebuild whose tree is not built yet: its keys, collected. None when
  // no rebuild runs or once the tree lives in the node store.
  std::unique_ptr<RankRebuild> deferred;
  // The walk in key order going on: its direction (+1 next, -1 previous, 0
  // none since the last positioning), the entries it returned, and how many
  // it may return: the live entries when it started or since, and one more
  // for each key inserted meanwhile. A walk past that (a damaged file whose
  // nodes share children) is stopped with kTreeDamaged.
  int walk_side = 0;
  std::uint64_t walk_steps = 0;
  std::uint64_t walk_limit = 0;
  std::uint32_t reserved_first = 0;  // The first entry of reserve_keys' run.
  std::uint32_t node_limit = kDefaultRebuildNodeLimit;  // Of the rebuild.
  // What a progress display calls the building of the deferred tree, and
  // whether a cancel heard meanwhile stops it (only a rebuild's own
  // finish_rebuild may stop; building for a read or a close never does).
  std::string build_name = "Building index";
  bool build_may_stop = false;
  // Set when a history stack would overflow; the operation under way then
  // answers kStackOverflow, and clears it.
  bool overflowed = false;
  // Set when a walk went past its limit (above): kTreeDamaged, likewise.
  bool damaged = false;
};

// Builds a deferred rebuild's tree into the node store's rebuild memory,
// where the rebuild then goes on node by node; every operation but
// insert_key and delete_node calls it first. 0 (also when nothing is
// deferred) / -1.
int settle_rebuild(BTree& tree);

}  // namespace tally

#endif  // TALLY_BTREE_BTREE_INTERNAL_H_
