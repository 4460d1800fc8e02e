// The BTree structure as the engine's own files see it: the node store and
// the traversal state. btree.h keeps it opaque to everyone else.
#ifndef TALLY_BTREE_BTREE_INTERNAL_H_
#define TALLY_BTREE_BTREE_INTERNAL_H_

#include <cstdint>

#include "btree/btree.h"
#include "btree/node_store.h"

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
};

}  // namespace tally

#endif  // TALLY_BTREE_BTREE_INTERNAL_H_
