#include "btree/range_walk.h"

#include <algorithm>

#include "btree/btree_internal.h"

namespace tally {

namespace {

// A walk's history stacks hold this many nodes each (btree_internal.h): a
// path with more turns to one side is where one walk overflows.
constexpr int kMostTurns = kStackPositions - 1;
// No sound path is longer than both stacks together.
constexpr int kMostDepth = 2 * kMostTurns + 2;

struct Planner {
  BTree& tree;
  unsigned small;  // Subtrees of this height or less are whole ranges.
  WalkPlan& plan;
  // Nodes the plan may still load: a sound tree needs far fewer than it
  // has, a damaged one whose nodes share children could need exponentially
  // many.
  std::uint64_t budget;

  // Adds the ranges of the subtree under n, of height h, reached by the
  // given turns. False when the shape does not fit (the caller walks one by
  // one instead).
  bool expand(std::uint32_t n, int h, int left_turns, int right_turns) {
    if (n == 0) return true;
    if (h <= 0 || left_turns > kMostTurns || right_turns > kMostTurns) return false;
    if (static_cast<unsigned>(h) <= small) {
      plan.ranges.push_back({n, true, static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(left_turns),
                             static_cast<std::uint8_t>(right_turns)});
      return true;
    }
    BTreeNode node;
    if (budget == 0 || tree.store.load(n, node) < 0) return false;
    --budget;
    const int b = node.balance();
    const int left_height = b > 0 ? h - 2 : h - 1;
    const int right_height = b < 0 ? h - 2 : h - 1;
    const std::uint32_t left = node.left(), right = node.right();
    if (!expand(left, left_height, left_turns + 1, right_turns)) return false;
    plan.ranges.push_back({n, false, 0, static_cast<std::uint8_t>(left_turns), static_cast<std::uint8_t>(right_turns)});
    return expand(right, right_height, left_turns, right_turns + 1);
  }
};

}  // namespace

TreeResult plan_walk(BTree& tree, std::uint64_t most_entries, WalkPlan& plan) {
  plan.ranges.clear();
  if (settle_rebuild(tree) < 0 || tree.store.sync() < 0) return TreeResult::kFailed;
  if (tree.store.rebuilding() || tree.store.in_change()) return TreeResult::kFailed;
  const Superblock& sb = tree.store.super();
  // As a walk counts (count_walk_step): never more entries than live ones,
  // nor than there are nodes in the file.
  const std::uint64_t size = tree.store.file_size();
  const std::uint64_t file_nodes = size > kSuperblockSize ? (size - kSuperblockSize) / kNodeSize : 0;
  plan.nodes = std::min<std::uint64_t>(std::uint64_t{sb.next_free} - 1, file_nodes);
  plan.limit = std::min<std::uint64_t>(sb.live_count, plan.nodes);
  if (sb.root == 0) return TreeResult::kOk;
  // The root's height: the longer side at every node.
  int height = 0;
  for (std::uint32_t n = sb.root; n != 0; ++height) {
    if (height > kMostDepth) return TreeResult::kFailed;
    BTreeNode node;
    if (tree.store.load(n, node) < 0) return TreeResult::kFailed;
    n = node.balance() > 0 ? node.right() : node.left();
  }
  unsigned small = 1;
  while (small < 62 && (std::uint64_t{1} << (small + 1)) - 1 <= std::max<std::uint64_t>(most_entries, 1)) ++small;
  Planner planner{tree, small, plan, plan.nodes};
  if (!planner.expand(sb.root, height, 0, 0) || !tree.store.prepare_shared_loads()) {
    plan.ranges.clear();
    return TreeResult::kFailed;
  }
  return TreeResult::kOk;
}

TreeResult walk_range(const BTree& tree, const WalkPlan& plan, const WalkRange& range, bool keep_to_height,
                      RangeVisitor& visit, bool* too_deep) {
  if (too_deep != nullptr) *too_deep = false;
  const NodeStore& store = tree.store;
  struct Frame {
    BTreeNode node;
    int left_turns;
    int right_turns;
    int depth;  // 1 for the range's top node.
  };
  Frame stack[kMostDepth + 1];
  int top = 0;
  std::uint64_t loaded = 0;
  // Puts n on the stack; false with the failure in `result`.
  TreeResult result = TreeResult::kOk;
  const auto enter = [&](std::uint32_t n, int left_turns, int right_turns, int depth) {
    if (++loaded > plan.nodes) {
      result = TreeResult::kTreeDamaged;
      return false;
    }
    Frame& f = stack[top];
    if (store.load_shared(n, f.node) < 0) {
      result = TreeResult::kFailed;
      return false;
    }
    // The walk comes back to this node's right child once the subtree on
    // its left is done: start fetching it now, so that the reads overlap.
    store.prefetch_shared(f.node.right());
    f.left_turns = left_turns;
    f.right_turns = right_turns;
    f.depth = depth;
    ++top;
    return true;
  };
  // A step down to the `side` child of the frame on top: the checks one
  // walk's push makes, and the planned height.
  const auto may_descend = [&](const Frame& f, int side) {
    if ((side < 0 ? f.left_turns : f.right_turns) + 1 > kMostTurns || top >= kMostDepth) {
      result = TreeResult::kStackOverflow;
      return false;
    }
    if (keep_to_height && f.depth + 1 > range.height) {
      if (too_deep != nullptr) *too_deep = true;
      result = TreeResult::kOk;
      return false;
    }
    return true;
  };

  if (!enter(range.node, range.left_turns, range.right_turns, 1)) return result;
  if (!range.whole) {
    if (!stack[0].node.deleted()) visit.entry(stack[0].node);
    return TreeResult::kOk;
  }
  // Down the left spine from the frame on top.
  const auto descend_left = [&]() {
    while (stack[top - 1].node.left() != 0) {
      const Frame& f = stack[top - 1];
      if (!may_descend(f, -1)) return false;
      if (!enter(f.node.left(), f.left_turns + 1, f.right_turns, f.depth + 1)) return false;
    }
    return true;
  };
  if (!descend_left()) return result;
  while (top > 0) {
    const Frame f = stack[--top];
    if (!f.node.deleted() && !visit.entry(f.node)) return TreeResult::kOk;
    if (f.node.right() == 0) continue;
    if (!may_descend(f, +1)) return result;
    if (!enter(f.node.right(), f.left_turns, f.right_turns + 1, f.depth + 1)) return result;
    if (!descend_left()) return result;
  }
  return TreeResult::kOk;
}

}  // namespace tally
