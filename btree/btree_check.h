// The integrity check of a whole index file: it walks the tree from the root
// and compares what it finds with the rules of the file layout (btree.h).
//
//   - every node below next_free can be read, its `self` is its number, its
//     key ends in a NUL and its deleted flag is 0 or 1;
//   - keys are in order: an in-order walk never meets a lower key, and meets
//     equal keys in the order of their node numbers, which is the order in
//     which they were inserted (rotations may bring an older equal key into
//     a left subtree, so "left is lower" is no rule of a sound file);
//   - every balance is the height of the right subtree minus that of the
//     left one, and lies in -1..+1;
//   - every node below next_free is reached exactly once from the root, and
//     no link points at or beyond next_free;
//   - live_count equals the number of nodes not deleted.
//
// The walk keeps its own stack on the heap and marks the nodes it has
// reached, so a damaged file (cycles, absurd numbers) gives findings, never
// a crash or a hang. It changes nothing in the file or the tree's traversal
// state, except the node cache.
#ifndef TALLY_BTREE_BTREE_CHECK_H_
#define TALLY_BTREE_BTREE_CHECK_H_

#include <string>
#include <vector>

#include "btree/btree.h"

namespace tally {

// At most this many findings of one kind are listed; the rest are counted
// in one closing line, so a badly damaged big file gives a readable report.
inline constexpr std::size_t kMaxFindingsPerKind = 20;

// The problems found, one line each, without line ends; empty for a sound
// tree.
std::vector<std::string> check_tree(BTree& tree);

}  // namespace tally

#endif  // TALLY_BTREE_BTREE_CHECK_H_
