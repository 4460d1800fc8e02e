#include "btree/rank_rebuild.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "support/prefetch.h"
#include "support/progress.h"

namespace tally {

namespace {

// Twenty bytes of a key from `depth` on as big-endian numbers (zero-
// padded), so that the numbers compare as those bytes do; twenty covers the
// common 20-character field whole. A key has no NUL, so one that ends
// inside the bytes compared sorts before every key that goes on, as strcmp
// has it.
struct Sorted {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t tail;
  std::uint32_t node;
};
constexpr std::size_t kSortedBytes = 20;  // Key bytes in one Sorted.

bool before(const Sorted& a, const Sorted& b) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  return a.tail < b.tail;
}
bool same_words(const Sorted& a, const Sorted& b) { return a.high == b.high && a.low == b.low && a.tail == b.tail; }

void load_words(std::string_view key, std::size_t depth, Sorted& s) {
  unsigned char b[24] = {};
  if (key.size() > depth) {
    const std::size_t n = key.size() - depth < kSortedBytes ? key.size() - depth : kSortedBytes;
    std::memcpy(b, key.data() + depth, n);
  }
  std::uint64_t high, low;
  std::uint32_t tail;
  std::memcpy(&high, b, 8);
  std::memcpy(&low, b + 8, 8);
  std::memcpy(&tail, b + 16, 4);
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
    tail = __builtin_bswap32(tail);
  }
  s.high = high;
  s.low = low;
  s.tail = tail;
}

int balance_of(std::uint32_t rank_balance) { return static_cast<int>(rank_balance & 3u) - 1; }

}  // namespace

void RankRebuild::Unmap::operator()(Compact* p) const { ::munmap(static_cast<void*>(p), bytes); }

bool RankRebuild::add(std::string_view key, std::uint32_t record) {
  if (count() >= kMaxNodes) return false;
  try {
    keys_.insert(keys_.end(), key.begin(), key.end());
    offsets_.push_back(keys_.size());
    records_.push_back(record);
    deleted_.push_back(0);
  } catch (const std::bad_alloc&) {
    // Leave the collection as it was before the call.
    keys_.resize(offsets_[records_.size()]);
    offsets_.resize(records_.size() + 1);
    deleted_.resize(records_.size());
    return false;
  }
  return true;
}

// The keys are sorted twenty bytes at a time: by their first twenty, then
// each run that shares them and goes on by the next twenty (at most two
// rounds for 39 characters). A run whose keys all end
// inside the bytes compared is a run of equal keys and gets one rank.
bool RankRebuild::rank_keys() {
  const std::uint32_t n = count();
  std::vector<Sorted> order;
  try {
    order.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint32_t i = 1; i <= n; ++i) {
    order[i - 1].node = i;
    load_words(key(i), 0, order[i - 1]);
  }
  std::uint32_t rank = 0;
  // Sorts order[first, last), whose keys share their first `depth` bytes,
  // and ranks it. Runs are ranked left to right, so ranks rise with keys.
  auto rank_run = [&](auto& self, std::size_t first, std::size_t last, std::size_t depth) -> void {
    if (depth > 0)
      for (std::size_t i = first; i < last; ++i) load_words(key(order[i].node), depth, order[i]);
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(last),
              before);
    for (std::size_t i = first; i < last;) {
      std::size_t j = i + 1;
      while (j < last && same_words(order[j], order[i])) ++j;
      // The last byte compared is not 0: the keys go on beyond it.
      // Keys that share the bytes compared and all end with them are equal
      // (the common case of a full 20-character field): no second round.
      auto all_end = [&] {
        for (std::size_t m = i; m < j; ++m)
          if (offsets_[order[m].node + 1] - offsets_[order[m].node] > depth + kSortedBytes) return false;
        return true;
      };
      if (j - i > 1 && (order[i].tail & 0xFF) != 0 && depth + kSortedBytes < kKeyFieldSize && !all_end()) {
        self(self, i, j, depth + kSortedBytes);
      } else {
        for (std::size_t m = i; m < j; ++m) ranks_[order[m].node] = rank;
        ++rank;
      }
      i = j;
    }
  };
  try {
    ranks_.resize(std::size_t{n} + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  rank_run(rank_run, 0, n, 0);
  return true;
}

bool RankRebuild::build() {
  if (!rank_keys()) return false;
  const std::size_t bytes = (std::size_t{count()} + 1) * sizeof(Compact);
  void* space = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (space == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  ::madvise(space, bytes, MADV_HUGEPAGE);
#endif
  nodes_ = std::unique_ptr<Compact[], Unmap>(static_cast<Compact*>(space), Unmap{bytes});
  for (std::uint32_t i = 1; i <= count(); ++i) nodes_[i] = {ranks_[i] << 2 | 1u, 0, 0};
  std::vector<std::uint32_t>().swap(ranks_);
  root_ = 1;
  ProgressTask progress("Building index", count());
  // Each descent waits on one memory read per level once the tree is larger
  // than the processor's caches. So while node q goes in, the descents of
  // the next kAhead nodes are walked ahead on the tree as it is, one level
  // each, with the next node of each walk fetched in the background: by the
  // time a node's turn comes, its path is mostly in the cache. The walks
  // only read, so a path that a rotation changes meanwhile costs time, not
  // correctness.
  constexpr std::uint32_t kAhead = 32;
  std::uint32_t at[kAhead] = {};    // Where the walk for node f stands (f % kAhead); 0: done.
  std::uint32_t rank[kAhead] = {};  // The rank of that node's key.
  const Compact* const c = nodes_.get();
  auto fetch = [&](std::uint32_t n) {
    prefetch_line(reinterpret_cast<const char*>(c + n));
    prefetch_line(reinterpret_cast<const char*>(c + n) + sizeof(Compact) - 1);
  };
  for (std::uint32_t q = 2; q <= count(); ++q) {
    const std::uint32_t f = q + kAhead - 1;
    if (f <= count()) {
      at[f % kAhead] = root_;
      rank[f % kAhead] = c[f].rank_balance >> 2;
    }
    for (std::uint32_t j = 0; j < kAhead; ++j) {
      const std::uint32_t w = at[j];
      if (w == 0) continue;
      const std::uint32_t next = rank[j] < (c[w].rank_balance >> 2) ? c[w].left : c[w].right;
      at[j] = next;
      if (next != 0) fetch(next);
    }
    insert(q);
    if ((q & 0xFFFF) == 0) progress.step(q);
  }
  progress.step(count());
  return true;
}

// The insertion of node q into the tree of nodes 1..q-1, step for step as
// btree.cpp's insert_key (descend, retilt, rotate), on ranks.
void RankRebuild::insert(std::uint32_t q) {
  Compact* const c = nodes_.get();
  const std::uint32_t k = c[q].rank_balance >> 2;
  auto link = [&](std::uint32_t n, int side) -> std::uint32_t& { return side < 0 ? c[n].left : c[n].right; };
  auto side_of = [&](std::uint32_t n) { return k < (c[n].rank_balance >> 2) ? -1 : +1; };
  auto set_balance = [&](std::uint32_t n, int b) {
    c[n].rank_balance = (c[n].rank_balance & ~3u) | static_cast<std::uint32_t>(b + 1);
  };

  // Descent, remembering the deepest unbalanced node s and its parent tp.
  std::uint32_t tp = 0, s = root_, p = root_;
  for (;;) {
    const int dir = side_of(p);
    const std::uint32_t ch = link(p, dir);
    if (ch == 0) {
      link(p, dir) = q;
      break;
    }
    if (balance_of(c[ch].rank_balance) != 0) {
      tp = p;
      s = ch;
    }
    p = ch;
  }

  // Retilt: every node between s and q leans towards q.
  const int a = side_of(s);
  const std::uint32_t r = link(s, a);
  for (std::uint32_t w = r; w != q;) {
    const int dir = side_of(w);
    set_balance(w, dir);
    w = link(w, dir);
  }

  const int sb = balance_of(c[s].rank_balance);
  if (sb == 0 || sb == -a) {
    set_balance(s, sb == 0 ? a : 0);
    return;
  }

  // Rotate.
  std::uint32_t np;
  if (balance_of(c[r].rank_balance) == a) {
    np = r;
    link(s, a) = link(r, -a);
    link(r, -a) = s;
    set_balance(s, 0);
    set_balance(r, 0);
  } else {
    np = link(r, -a);
    const int pb = balance_of(c[np].rank_balance);
    link(r, -a) = link(np, a);
    link(np, a) = r;
    link(s, a) = link(np, -a);
    link(np, -a) = s;
    if (pb == a) {
      set_balance(s, -a);
      set_balance(r, 0);
    } else if (pb == 0) {
      set_balance(s, 0);
      set_balance(r, 0);
    } else {
      set_balance(s, 0);
      set_balance(r, a);
    }
    set_balance(np, 0);
  }
  if (tp == 0) {
    root_ = np;
  } else if (c[tp].right == s) {
    c[tp].right = np;
  } else {
    c[tp].left = np;
  }
}

void RankRebuild::encode(std::uint32_t n, BTreeNode& out) const {
  out.clear();
  out.set_key(key(n));
  out.set_self(n);
  out.set_record(records_[n]);
  out.set_left(nodes_[n].left);
  out.set_right(nodes_[n].right);
  out.set_deleted(deleted_[n] != 0);
  out.set_balance(balance_of(nodes_[n].rank_balance));
}

void RankRebuild::encode_entry(std::uint32_t n, BTreeNode& out) const {
  out.clear();
  out.set_key(key(n));
  out.set_record(records_[n]);
}

void RankRebuild::encode_run(std::uint32_t first, std::uint32_t count, unsigned char* out) const {
  BTreeNode node;
  for (std::uint32_t i = 0; i < count; ++i, out += kNodeSize) {
    encode(first + i, node);
    std::memcpy(out, node.data(), kNodeSize);
  }
}

}  // namespace tally
