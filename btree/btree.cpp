#include "btree/btree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "btree/btree_internal.h"
#include "btree/node_store.h"
#include "support/try_make.h"

namespace tally {

namespace {

// No sound tree of fewer than 2^32 nodes is this tall (a height-balanced
// tree of height h has at least Fib(h + 2) - 1 nodes; h < 47 here). A
// descent that goes deeper is following a cycle of a damaged file.
constexpr int kMaxPathLength = 64;

// The key cut as insert_key stores it: at most 39 characters, ending at a
// NUL if the text has one.
std::string_view stored_form(std::string_view key) {
  std::size_t len = key.size() < kMaxKeyLength ? key.size() : kMaxKeyLength;
  const void* nul = std::memchr(key.data(), 0, len);
  if (nul) len = static_cast<std::size_t>(static_cast<const char*>(nul) - key.data());
  return key.substr(0, len);
}

}  // namespace

const char* btree_error_text(TreeResult result) {
  switch (result) {
    case TreeResult::kBadMagic: return "Bad index magic number";
    case TreeResult::kStackOverflow: return "History stack overflow";
    case TreeResult::kDeleteNodeZero: return "Cannot delete node zero";
    case TreeResult::kBadJournal: return "Journal does not fit its index";
    case TreeResult::kTreeDamaged: return "index damaged: Reindex repairs it";
    default: return "No btree error";
  }
}

// The operations below work with the engine's inner codes (0 done, 1 not
// found, 2 no further entry, -1 failed); the public ones at the end of the
// file turn them into a TreeResult.
static int finish_rebuild_rc(BTree& t);
static int first_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node);
static int last_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node);

std::string_view BTreeNode::key() const {
  const char* text = reinterpret_cast<const char*>(bytes_.data() + 16);
  const void* nul = std::memchr(text, 0, kMaxKeyLength);
  return std::string_view(text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : kMaxKeyLength);
}

void BTreeNode::set_key(std::string_view key) {
  std::string_view cut = stored_form(key);
  std::memset(bytes_.data() + 16, 0, kKeyFieldSize);
  if (!cut.empty()) std::memcpy(bytes_.data() + 16, cut.data(), cut.size());
}

namespace {

// ---- Keys ----------------------------------------------------------------

// The key field as a C string: every node the engine holds has a NUL in it
// (checked when read, guaranteed when written by set_key).
const char* key_of(const BTreeNode& node) { return reinterpret_cast<const char*>(node.data() + 16); }

// Compares two key fields as strcmp compares their C strings (unsigned
// bytes up to the first NUL), eight bytes at a time: this is the inner loop
// of every descent. Both fields are kKeyFieldSize bytes and hold a NUL, so
// the words read never leave them; bytes after the NUL are never looked at.
int compare_fields(const char* a, const char* b) {
  static_assert(kKeyFieldSize % 8 == 0, "whole words");
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (std::size_t i = 0; i < kKeyFieldSize; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // Byte flags: where the words differ, and where a has a NUL (exact for
    // the lowest flagged byte, which is the only one used).
    std::uint64_t differ = x ^ y;
    std::uint64_t nul = (x - kOnes) & ~x & kHighs;
    std::uint64_t stop = differ | nul;
    if (stop == 0) continue;
    int at = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t first_differ = differ ? static_cast<std::uint64_t>(std::countr_zero(differ)) / 8 : 8;
      std::uint64_t first_nul = nul ? static_cast<std::uint64_t>(std::countr_zero(nul)) / 8 : 8;
      at = static_cast<int>(first_differ < first_nul ? first_differ : first_nul);
    } else {
      return std::strcmp(a, b);
    }
    unsigned char ca = static_cast<unsigned char>(a[i + at]), cb = static_cast<unsigned char>(b[i + at]);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
  }
  return 0;  // Not reached: a field always holds a NUL.
}

bool lower(const char* k, const BTreeNode& node) { return compare_fields(k, key_of(node)) < 0; }

// ---- History stacks --------------------------------------------------------

void restart(BTree& t) {
  t.right_stack.top = 0;
  t.left_stack.top = 0;
  t.right_stack.entry[0] = {0, 0};
  t.left_stack.entry[0] = {0, 0};
  t.depth = 0;
  t.walk_side = 0;
}

// Counts an entry the walk in direction `side` returns; false (damaged)
// when the walk returned more than the index can hold.
bool count_walk_step(BTree& t, int side) {
  if (t.walk_side != side) {
    t.walk_side = side;
    t.walk_steps = 0;
    t.walk_limit = 0;
  }
  t.walk_limit = std::max<std::uint64_t>(t.walk_limit, t.store.super().live_count);
  // A live count no file of these nodes could hold is no bound: a walk in
  // one direction returns no node twice, so never more entries than there
  // are nodes (numbered below next_free, and lying in the file when no
  // change or rebuild holds new ones in memory).
  std::uint64_t limit = std::min<std::uint64_t>(t.walk_limit, std::uint64_t{t.store.super().next_free} - 1);
  if (!t.store.in_change() && !t.store.rebuilding()) {
    const std::uint64_t size = t.store.file_size();
    limit = std::min<std::uint64_t>(limit, size > kSuperblockSize ? (size - kSuperblockSize) / kNodeSize : 0);
  }
  if (++t.walk_steps <= limit) return true;
  t.damaged = true;
  return false;
}

bool push(BTree& t, HistoryStack& s, std::uint32_t n) {
  if (s.top + 1 >= kStackPositions) {
    t.overflowed = true;
    return false;
  }
  ++s.top;
  ++t.depth;
  s.entry[s.top] = {n, t.depth};
  return true;
}

// The node at the top of `s`, or 0 when `s` is empty; entries of `other`
// deeper than the popped one belong to the subtree being left and go too.
std::uint32_t pop(BTree& t, HistoryStack& s, HistoryStack& other) {
  t.depth = s.entry[s.top].depth;
  while (other.top > 0 && other.entry[other.top].depth > t.depth) --other.top;
  if (s.top == 0) return 0;
  --t.depth;
  return s.entry[s.top--].node;
}

// ---- Traversal -------------------------------------------------------------

// One step in key order: side +1 is next_node, -1 is prev_node. The step
// starts from the node at `position` as the file holds it now.
int step(BTree& t, int side, std::uint32_t& position, BTreeNode& node) {
  HistoryStack& up_stack = side > 0 ? t.left_stack : t.right_stack;   // Popped to go up.
  HistoryStack& down_stack = side > 0 ? t.right_stack : t.left_stack;  // Pushed to go across.
  const std::uint32_t start = position;
  std::uint32_t cur = start;
  BTreeNode n;
  if (t.store.load(cur, n) < 0) return -1;
  // Each round reaches a new node of the in-order walk; more rounds than
  // there are nodes in the file means a damaged one (a cycle).
  const std::uint64_t file_size = t.store.file_size();
  std::uint64_t nodes = file_size > kSuperblockSize ? (file_size - kSuperblockSize) / kNodeSize : 0;
  if (nodes > t.store.super().next_free) nodes = t.store.super().next_free;
  for (std::uint64_t rounds = 0; rounds <= nodes; ++rounds) {
    if (n.link(side) == 0) {
      if (up_stack.top == 0) {
        if (t.store.load(start, node) < 0) return -1;
        position = start;
        return 2;
      }
      cur = pop(t, up_stack, down_stack);
      if (t.store.load(cur, n) < 0) return -1;
    } else {
      if (!push(t, down_stack, cur)) return -1;
      cur = n.link(side);
      if (t.store.load(cur, n) < 0) return -1;
      while (n.link(-side) != 0) {
        if (!push(t, up_stack, cur)) return -1;
        // The walk comes back to this node and crosses to that child once
        // the subtree below is done: start fetching it now, so that the
        // reads of a long walk overlap instead of waiting one by one.
        t.store.prefetch(n.link(side));
        cur = n.link(-side);
        if (t.store.load(cur, n) < 0) return -1;
      }
    }
    if (!n.deleted()) {
      if (!count_walk_step(t, side)) return -1;
      position = cur;
      node = n;
      return 0;
    }
  }
  return -1;
}

// first_node (side -1) and last_node (side +1).
int end_node(BTree& t, int side, std::uint32_t& position, BTreeNode& node) {
  restart(t);
  if (t.store.super().root == 0) {
    node.clear();
    position = 0;
    return 2;
  }
  HistoryStack& stack = side < 0 ? t.left_stack : t.right_stack;
  std::uint32_t cur = t.store.super().root;
  BTreeNode n;
  if (t.store.load(cur, n) < 0) return -1;
  while (n.link(side) != 0) {
    if (!push(t, stack, cur)) return -1;
    cur = n.link(side);
    if (t.store.load(cur, n) < 0) return -1;
  }
  if (!n.deleted()) {
    if (!count_walk_step(t, -side)) return -1;
    position = cur;
    node = n;
    return 0;
  }
  std::uint32_t pos = cur;
  int rc = step(t, -side, pos, node);
  if (rc < 0) return -1;
  if (rc == 0) {
    position = pos;
    return 0;
  }
  if (step(t, side, pos, node) < 0) return -1;
  position = pos;
  return 2;
}

// ---- Insertion -------------------------------------------------------------

// Where a new key goes: the leaf p it hangs from and the new node q, the
// deepest unbalanced node s on the way down and its parent tp (0 when s is
// the root).
struct Descent {
  std::uint32_t tp = 0, s = 0, p = 0, q = 0;
  BTreeNode parent;  // Node p with its link to q set.
};

// Descends from the root to the leaf where key field k goes and numbers
// the new node (next_free). 0 / -1.
int descend(BTree& t, const char* k, Descent& d) {
  Superblock& sb = t.store.super();
  d.tp = 0;
  d.s = d.p = sb.root;
  const BTreeNode* at = t.store.peek(d.p);
  if (!at) return -1;
  for (int level = 0;; ++level) {
    if (level > kMaxPathLength) return -1;
    int dir = lower(k, *at) ? -1 : +1;
    std::uint32_t c = at->link(dir);
    if (c == 0) {
      d.q = sb.next_free++;
      d.parent = *at;
      d.parent.set_link(dir, d.q);
      return 0;
    }
    at = t.store.peek(c);
    if (!at) return -1;
    if (at->balance() != 0) {
      d.tp = d.p;
      d.s = c;
    }
    d.p = c;
  }
}

// Every node between s and the new node q was balanced; each now leans
// towards q. `from` is s's child on q's side. 0 / -1.
int retilt(BTree& t, const char* k, std::uint32_t from, std::uint32_t q) {
  BTreeNode walk;
  std::uint32_t w = from;
  for (int level = 0; w != q; ++level) {
    if (w == 0 || level > kMaxPathLength || t.store.load(w, walk) < 0) return -1;
    if (lower(k, walk)) {
      walk.set_balance(-1);
      if (t.store.store(w, walk) < 0) return -1;
      w = walk.left();
    } else {
      walk.set_balance(+1);
      if (t.store.store(w, walk) < 0) return -1;
      w = walk.right();
    }
  }
  return 0;
}

// s (held in sn) leaned to side a, the side that grew under its child r:
// one single or double rotation, and the new subtree root hung where s
// was. 0 / -1.
int rotate(BTree& t, const Descent& d, BTreeNode& sn, int a, std::uint32_t r) {
  const std::uint32_t s = d.s;
  BTreeNode rn;
  if (t.store.load(r, rn) < 0) return -1;
  std::uint32_t np;  // The new root of the rotated subtree.
  if (rn.balance() == a) {
    np = r;
    sn.set_link(a, rn.link(-a));
    rn.set_link(-a, s);
    sn.set_balance(0);
    rn.set_balance(0);
  } else {
    np = rn.link(-a);
    BTreeNode pn2;
    if (t.store.load(np, pn2) < 0) return -1;
    rn.set_link(-a, pn2.link(a));
    pn2.set_link(a, r);
    sn.set_link(a, pn2.link(-a));
    pn2.set_link(-a, s);
    if (pn2.balance() == a) {
      sn.set_balance(-a);
      rn.set_balance(0);
    } else if (pn2.balance() == 0) {
      sn.set_balance(0);
      rn.set_balance(0);
    } else {
      sn.set_balance(0);
      rn.set_balance(a);
    }
    pn2.set_balance(0);
    if (t.store.store(np, pn2) < 0) return -1;
  }
  if (d.tp == 0) {
    t.store.super().root = np;
  } else {
    BTreeNode tn;
    if (t.store.load(d.tp, tn) < 0) return -1;
    if (tn.right() == s) tn.set_right(np);
    else tn.set_left(np);
    if (t.store.store(d.tp, tn) < 0) return -1;
  }
  if (t.store.store(s, sn) < 0 || t.store.store(r, rn) < 0) return -1;
  return t.store.write_superblock();
}

}  // namespace

// ---- Public operations -----------------------------------------------------

void BTreeCloser::operator()(BTree* tree) const {
  if (tree && tree->store.rebuilding()) finish_rebuild_rc(*tree);
  delete tree;
}

BTreePtr open_tree(const std::string& path, int flags, int mode, TreeResult* why, JournalAction journal) {
  if (why != nullptr) *why = TreeResult::kFailed;
  BTreePtr t(try_make<BTree>().release());
  if (!t) return nullptr;
  const NodeStore::Opened opened = t->store.open(path, flags, mode, journal == JournalAction::kRollBack);
  if (opened == NodeStore::Opened::kBadMagic && why != nullptr) *why = TreeResult::kBadMagic;
  if (opened == NodeStore::Opened::kBadJournal && why != nullptr) *why = TreeResult::kBadJournal;
  if (opened != NodeStore::Opened::kOk) return nullptr;
  restart(*t);
  if (why != nullptr) *why = TreeResult::kOk;
  return t;
}

static int begin_change_rc(BTree& t) { return t.store.begin_change(); }
static int prepare_change_rc(BTree& t) { return t.store.prepare_change(); }
static int apply_change_rc(BTree& t) { return t.store.apply_change(); }
static int end_change_rc(BTree& t) { return t.store.end_change(); }
void cancel_change(BTree& t) { t.store.cancel_change(); }
void set_change_note(BTree& t, std::string note) { t.store.set_change_note(std::move(note)); }
bool tree_recovered(const BTree& t) { return t.store.recovered(); }

static int close_tree_rc(BTree* tree) {
  if (!tree) return -1;
  int rc = 0;
  if (tree->store.in_change()) {
    tree->store.cancel_change();
    rc = -1;
  }
  if (tree->store.rebuilding()) rc = finish_rebuild_rc(*tree);
  // Never put back a superblock older than the file's.
  if (tree->store.sync() < 0) rc = -1;
  if (tree->store.write_superblock_if_changed() < 0) rc = -1;
  return rc;  // The deleter closes the file.
}

namespace {

// The insertion of one entry into the tree the node store holds.
int insert_node(BTree& t, BTreeNode& q_node) {
  const char* const k = key_of(q_node);
  Superblock& sb = t.store.super();
  if (sb.next_free == 0xFFFFFFFF) return -1;  // No number left for a node.
  if (sb.root == 0) {
    if (t.store.store(1, q_node) < 0) return -1;
    sb.root = 1;
    ++sb.next_free;
    ++sb.live_count;
    return t.store.write_superblock();
  }
  // The new node goes at the end of the file; a next_free that points
  // elsewhere belongs to a damaged file.
  if (sb.next_free < 2 || node_offset(sb.next_free) > t.store.file_size()) return -1;

  Descent d;
  if (descend(t, k, d) < 0) return -1;
  BTreeNode sn;
  if (t.store.store(d.q, q_node) < 0 || t.store.store(d.p, d.parent) < 0 || t.store.load(d.s, sn) < 0 ||
      t.store.write_superblock() < 0)
    return -1;
  const int a = lower(k, sn) ? -1 : +1;
  const std::uint32_t r = sn.link(a);
  if (retilt(t, k, r, d.q) < 0) return -1;

  ++sb.live_count;
  if (sn.balance() == 0 || sn.balance() == -a) {
    sn.set_balance(sn.balance() == 0 ? a : 0);
    if (t.store.store(d.s, sn) < 0) return -1;
    return t.store.write_superblock();
  }
  return rotate(t, d, sn, a, r);
}

// Inserts the collected entries one by one into the node store (the
// rebuild memory), as if they had never been deferred: the way on when
// sorting them finds no memory. 0 / -1.
int replay(BTree& t, const RankRebuild& keys) {
  Superblock& sb = t.store.super();
  sb.next_free = 1;
  sb.root = 0;
  sb.live_count = 0;
  for (std::uint32_t n = 1; n <= keys.count(); ++n) {
    BTreeNode node;
    keys.encode_entry(n, node);
    if (insert_node(t, node) < 0) return -1;
  }
  for (std::uint32_t n = 1; n <= keys.count(); ++n) {
    if (!keys.deleted(n)) continue;
    BTreeNode node;
    if (t.store.load(n, node) < 0) return -1;
    node.set_deleted(true);
    if (t.store.store(n, node) < 0) return -1;
    --sb.live_count;
  }
  return 0;
}

// Ends a deferred rebuild: the shape built on the keys' places in key
// order, the nodes encoded and written in runs, then the superblock. 0 / -1.
int finish_deferred(BTree& t) {
  std::unique_ptr<RankRebuild> keys = std::move(t.deferred);
  if (keys->count() == 0) return t.store.finish_rebuild();
  if (!keys->build(t.build_name, t.build_may_stop)) {
    if (keys->stopped()) {
      t.store.abandon_rebuild();
      return -1;
    }
    if (replay(t, *keys) < 0) return -1;
    return t.store.finish_rebuild();
  }
  t.store.super().root = keys->root();
  const RankRebuild& built = *keys;
  if (t.store.write_nodes(1, keys->count(), [&built](std::uint32_t from, std::uint32_t n, unsigned char* out) {
        built.encode_run(from, n, out);
      }) < 0) {
    t.store.abandon_rebuild();
    return -1;
  }
  return t.store.finish_rebuild();
}

}  // namespace

int settle_rebuild(BTree& t) {
  if (!t.deferred) return 0;
  std::unique_ptr<RankRebuild> keys = std::move(t.deferred);
  if (keys->count() == 0) return 0;
  if (!keys->build()) return replay(t, *keys);
  BTreeNode node;
  for (std::uint32_t n = 1; n <= keys->count(); ++n) {
    keys->encode(n, node);
    if (t.store.store(n, node) < 0) return -1;
  }
  t.store.super().root = keys->root();
  return 0;
}

static int insert_key_rc(BTree& t, std::string_view key, std::uint32_t record) {
  // A walk going on may meet the new entry too.
  ++t.walk_limit;
  if (t.deferred) {
    // A deferred rebuild only collects: no node is made, nothing is read.
    Superblock& sb = t.store.super();
    const std::uint32_t q = t.deferred->count() + 1;
    // Beyond the node limit the rebuild goes on in the node store, which
    // writes what it holds and then goes node by node.
    if (q < t.node_limit && t.deferred->add(stored_form(key), record)) {
      sb.next_free = q + 1;
      ++sb.live_count;
      t.store.reserve_node(q);
      return 0;
    }
    if (settle_rebuild(t) < 0) return -1;
  }
  BTreeNode q_node;
  q_node.set_key(key);
  q_node.set_record(record);
  if (t.store.sync() < 0) return -1;
  return insert_node(t, q_node);
}

bool reserve_keys(BTree& t, std::uint32_t count, std::size_t longest_key) {
  if (!t.deferred || count == 0) return false;
  const std::uint32_t first = t.deferred->count() + 1;
  // As insert_key's: every new node number below the limit.
  if (count >= t.node_limit || first >= t.node_limit - count) return false;
  if (!t.deferred->add_run(count, longest_key)) return false;
  t.reserved_first = first;
  t.walk_limit += count;
  Superblock& sb = t.store.super();
  sb.next_free = first + count;
  sb.live_count += count;
  t.store.reserve_node(first + count - 1);
  return true;
}

void set_reserved_key(BTree& t, std::uint32_t i, std::string_view key, std::uint32_t record) {
  t.deferred->set(t.reserved_first + i, stored_form(key), record);
}

static int delete_node_rc(BTree& t, std::uint32_t n) {
  if (t.deferred) {
    if (n >= t.store.super().next_free) return -1;
    if (t.deferred->deleted(n)) return 0;
    t.deferred->set_deleted(n);
    --t.store.super().live_count;
    return 0;
  }
  BTreeNode node;
  if (t.store.sync() < 0 || t.store.load(n, node) < 0) return -1;
  // Deleting twice changes nothing: counting the entry out again would leave
  // live_count below the number of live entries.
  if (node.deleted()) return 0;
  node.set_deleted(true);
  if (t.store.store(n, node) < 0) return -1;
  --t.store.super().live_count;
  return t.store.write_superblock();
}

static int find_entry_rc(BTree& t, std::string_view key, std::uint32_t record, std::uint32_t& position, BTreeNode& node) {
  BTreeNode probe;
  probe.set_key(key);
  const char* const k = key_of(probe);
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  restart(t);
  std::uint32_t cur = t.store.super().root;
  if (cur == 0) return 1;
  BTreeNode n;
  if (t.store.load(cur, n) < 0) return -1;
  for (;;) {
    int c = compare_fields(k, key_of(n));
    if (c == 0) c = record < n.record() ? -1 : record > n.record() ? 1 : 0;
    if (c == 0) break;
    const std::uint32_t child = c > 0 ? n.right() : n.left();
    if (child == 0) return 1;
    if (!push(t, c > 0 ? t.right_stack : t.left_stack, cur)) return -1;
    cur = child;
    if (t.store.load(cur, n) < 0) return -1;
  }
  if (n.deleted()) return 1;
  position = cur;
  node = n;
  return 0;
}

static int find_key_rc(BTree& t, std::string_view key, std::uint32_t& position, BTreeNode& node) {
  BTreeNode probe;
  probe.set_key(key);
  const char* const k = key_of(probe);
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  restart(t);
  if (t.store.super().root == 0) {
    node.clear();
    position = 0;
    return 1;
  }
  std::uint32_t cur = t.store.super().root;
  BTreeNode n;
  if (t.store.load(cur, n) < 0) return -1;
  int c;
  for (;;) {
    c = compare_fields(k, key_of(n));
    if (c == 0) break;
    std::uint32_t child = c > 0 ? n.right() : n.left();
    if (child == 0) break;
    if (!push(t, c > 0 ? t.right_stack : t.left_stack, cur)) return -1;
    cur = child;
    if (t.store.load(cur, n) < 0) return -1;
  }
  if (c == 0 && !n.deleted()) {
    position = cur;
    node = n;
    return 0;
  }
  std::uint32_t pos = cur;
  if (c != 0) {
    // Absent: stand on the nearest live entry, the next one if there is one.
    node = n;
    if (n.deleted()) {
      int rc = step(t, +1, pos, node);
      if (rc < 0) return -1;
      if (rc == 2 && step(t, -1, pos, node) < 0) return -1;
    }
    position = pos;
    return 1;
  }
  // An equal key that is deleted: the steps skip deleted entries, so one
  // step each way meets any live equal key there is.
  const HistoryStack saved_right = t.right_stack, saved_left = t.left_stack;
  const std::uint16_t saved_depth = t.depth;
  int rc = step(t, -1, pos, node);
  if (rc < 0) return -1;
  if (rc == 0 && std::strcmp(key_of(node), k) == 0) {
    position = pos;
    return 0;
  }
  t.right_stack = saved_right;
  t.left_stack = saved_left;
  t.depth = saved_depth;
  pos = cur;
  rc = step(t, +1, pos, node);
  if (rc < 0) return -1;
  if (rc == 0 && std::strcmp(key_of(node), k) == 0) {
    position = pos;
    return 0;
  }
  if (rc == 2 && step(t, -1, pos, node) < 0) return -1;
  position = pos;
  return 1;
}

static int first_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  return end_node(t, -1, position, node);
}
static int last_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  return end_node(t, +1, position, node);
}

static int next_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (position == 0) return first_node_rc(t, position, node);
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  return step(t, +1, position, node);
}

static int prev_node_rc(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (position == 0) return last_node_rc(t, position, node);
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  return step(t, -1, position, node);
}

static int read_node_rc(BTree& t, std::uint32_t n, BTreeNode& node) {
  if (settle_rebuild(t) < 0 || t.store.sync() < 0) return -1;
  return t.store.load(n, node);
}

static int read_node_raw_rc(BTree& t, std::uint32_t n, BTreeNode& node) {
  if (settle_rebuild(t) < 0) return -1;
  return t.store.read_raw(n, node);
}

std::uint32_t tree_next_free(const BTree& t) { return t.store.super().next_free; }
std::uint32_t tree_root(const BTree& t) { return t.store.super().root; }
std::uint32_t tree_live_count(const BTree& t) { return t.store.super().live_count; }
std::uint64_t tree_file_size(const BTree& t) { return t.store.file_size(); }

static int begin_rebuild_rc(BTree& t, std::uint32_t node_limit, std::uint32_t expected_keys) {
  if (t.store.rebuilding()) return 0;
  if (t.store.super().root != 0 || t.store.super().next_free != 1) return -1;
  t.deferred = try_make<RankRebuild>();
  if (!t.deferred) return -1;
  t.deferred->reserve(std::min(expected_keys, node_limit));
  t.node_limit = node_limit;
  t.store.begin_rebuild(node_limit);
  return 0;
}

static int finish_rebuild_rc(BTree& t) {
  if (t.deferred) return finish_deferred(t);
  return t.store.finish_rebuild();
}

// ---- Results ---------------------------------------------------------------

namespace {

TreeResult outcome(BTree& t, int rc) {
  const bool overflowed = t.overflowed;
  const bool damaged = t.damaged;
  t.overflowed = false;
  t.damaged = false;
  switch (rc) {
    case 0: return TreeResult::kOk;
    case 1: return TreeResult::kNotFound;
    case 2: return TreeResult::kEnd;
    default:
      return damaged ? TreeResult::kTreeDamaged : overflowed ? TreeResult::kStackOverflow : TreeResult::kFailed;
  }
}

}  // namespace

TreeResult close_tree(BTreePtr tree) {
  if (!tree) return TreeResult::kFailed;
  return close_tree_rc(tree.get()) == 0 ? TreeResult::kOk : TreeResult::kFailed;  // The deleter closes the file.
}

TreeResult begin_change(BTree& t) { return outcome(t, begin_change_rc(t)); }
TreeResult prepare_change(BTree& t) { return outcome(t, prepare_change_rc(t)); }
TreeResult apply_change(BTree& t) { return outcome(t, apply_change_rc(t)); }
TreeResult end_change(BTree& t) { return outcome(t, end_change_rc(t)); }

TreeResult insert_key(BTree& t, std::string_view key, std::uint32_t record) {
  return outcome(t, insert_key_rc(t, key, record));
}

TreeResult delete_node(BTree& t, std::uint32_t n) {
  if (n == 0) return TreeResult::kDeleteNodeZero;
  return outcome(t, delete_node_rc(t, n));
}

TreeResult find_entry(BTree& t, std::string_view key, std::uint32_t record, std::uint32_t& position,
                      BTreeNode& node) {
  return outcome(t, find_entry_rc(t, key, record, position, node));
}

TreeResult find_key(BTree& t, std::string_view key, std::uint32_t& position, BTreeNode& node) {
  return outcome(t, find_key_rc(t, key, position, node));
}

TreeResult first_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  return outcome(t, first_node_rc(t, position, node));
}
TreeResult last_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  return outcome(t, last_node_rc(t, position, node));
}
TreeResult next_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  return outcome(t, next_node_rc(t, position, node));
}
TreeResult prev_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  return outcome(t, prev_node_rc(t, position, node));
}
TreeResult read_node(BTree& t, std::uint32_t n, BTreeNode& node) { return outcome(t, read_node_rc(t, n, node)); }
TreeResult read_node_raw(BTree& t, std::uint32_t n, BTreeNode& node) {
  return outcome(t, read_node_raw_rc(t, n, node));
}

TreeResult begin_rebuild(BTree& t, std::uint32_t node_limit, std::uint32_t expected_keys) {
  return outcome(t, begin_rebuild_rc(t, node_limit, expected_keys));
}
TreeResult finish_rebuild(BTree& t) { return outcome(t, finish_rebuild_rc(t)); }
void abandon_rebuild(BTree& t) {
  t.deferred.reset();
  if (t.store.rebuilding()) t.store.abandon_rebuild();
}
TreeResult finish_rebuild(BTree& t, std::string_view what) {
  t.build_name = what;
  t.build_may_stop = true;
  const int rc = finish_rebuild_rc(t);
  t.build_may_stop = false;
  return outcome(t, rc);
}

}  // namespace tally
