#include "btree/rank_rebuild.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "support/little_endian.h"
#include "support/parallel.h"
#include "support/prefetch.h"
#include "support/progress.h"

namespace tally {

namespace {

using Entry = RankRebuild::Entry;
using Tail = RankRebuild::Tail;

constexpr std::size_t kWordBytes = 20;  // Key bytes an Entry holds.

std::uint64_t big_endian64(const unsigned char* b) {
  std::uint64_t v;
  std::memcpy(&v, b, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
std::uint32_t big_endian32(const unsigned char* b) {
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

void load_words(std::string_view key, Entry& e) {
  unsigned char b[kWordBytes] = {};
  std::memcpy(b, key.data(), std::min(key.size(), kWordBytes));
  e.high = big_endian64(b);
  e.low = big_endian64(b + 8);
  e.tail = big_endian32(b + 16);
}

// The 20 bytes back, as the key field holds them.
void store_words(const Entry& e, unsigned char* out) {
  std::uint64_t high = e.high, low = e.low;
  std::uint32_t tail = e.tail;
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
    tail = __builtin_bswap32(tail);
  }
  std::memcpy(out, &high, 8);
  std::memcpy(out + 8, &low, 8);
  std::memcpy(out + 16, &tail, 4);
}

// Key order, and among equal keys the order they came in.
struct KeyOrder {
  const std::vector<Tail>& tails;  // Empty when no key is longer than 20.
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (a.tail != b.tail) return a.tail < b.tail;
    if (!tails.empty()) {
      const int c = std::memcmp(tails[a.node - 1].data(), tails[b.node - 1].data(), sizeof(Tail));
      if (c != 0) return c < 0;
    }
    return a.node < b.node;
  }
};

// A quicksort whose two sides go on on two threads for the first `depth`
// levels. Every entry differs from every other (the node decides), so the
// sides always shrink.
void sort_in_parallel(Entry* first, Entry* last, const KeyOrder& less, unsigned depth) {
  constexpr std::ptrdiff_t kSmall = 1 << 16;
  if (depth == 0 || last - first < kSmall) {
    std::sort(first, last, less);
    return;
  }
  // The pivot is the median of 63 entries spread over the range.
  constexpr int kSamples = 63;
  Entry sample[kSamples];
  const std::ptrdiff_t step = (last - first) / kSamples;
  for (int i = 0; i < kSamples; ++i) sample[i] = first[i * step + step / 2];
  std::nth_element(sample, sample + kSamples / 2, sample + kSamples, less);
  const Entry pivot = sample[kSamples / 2];
  Entry* const middle = std::partition(first, last, [&](const Entry& e) { return less(e, pivot); });
  run_in_parallel(2, [&](unsigned side) {
    if (side == 0)
      sort_in_parallel(first, middle, less, depth - 1);
    else
      sort_in_parallel(middle, last, less, depth - 1);
  });
}

}  // namespace

void RankRebuild::Unmap::operator()(Shape* p) const { ::munmap(static_cast<void*>(p), bytes); }

RankRebuild::RankRebuild() {
  // Node 0's places; without the memory for them count() is 0 and every
  // add() fails.
  collecting_ = records_.push_back(0) && deleted_.push_back(0);
}

RankRebuild::~RankRebuild() { stop_toucher(); }

void RankRebuild::stop_toucher() {
  stop_touching_ = true;
  if (toucher_.joinable()) toucher_.join();
}

// Memory for `nodes` shape nodes, backed by large pages where the system
// has them; nullptr when there is none.
std::unique_ptr<RankRebuild::Shape[], RankRebuild::Unmap> RankRebuild::map_shape(std::size_t nodes) {
  const std::size_t bytes = nodes * sizeof(Shape);
  void* space = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (space == MAP_FAILED) return {nullptr, Unmap{0}};
#ifdef MADV_HUGEPAGE
  ::madvise(space, bytes, MADV_HUGEPAGE);
#endif
  return {static_cast<Shape*>(space), Unmap{bytes}};
}

bool RankRebuild::reserve(std::uint32_t keys) {
  const std::size_t n = std::size_t{count()} + std::min(keys, kMaxNodes - count());
  if (!(entries_.reserve(n) && records_.reserve(n + 1) && deleted_.reserve(n + 1) && position_.reserve(n + 1)))
    return false;
  // The system zeroes a page of the shape when it is first touched, which
  // for large pages can take the system a while (on a virtual machine, up
  // to seconds now and then): done meanwhile, on a thread that stops when
  // the build begins, it costs the build nothing.
  constexpr std::size_t kTouchAhead = std::size_t{1} << 18;
  if (n >= kTouchAhead && !room_ && !toucher_.joinable()) {
    room_ = map_shape(n + 1);
    if (!room_) return true;
    room_nodes_ = n + 1;
    char* const base = reinterpret_cast<char*>(room_.get());
    const std::size_t bytes = room_.get_deleter().bytes;
    try {
      toucher_ = std::thread([this, base, bytes] {
        constexpr std::size_t kPage = 4096;
        for (std::size_t at = 0; at < bytes && !stop_touching_.load(std::memory_order_relaxed); at += kPage)
          static_cast<volatile char*>(base)[at] = 0;
      });
    } catch (const std::system_error&) {
      // No thread: the build's first touch is on every core instead.
    }
  }
  return true;
}

bool RankRebuild::add(std::string_view key, std::uint32_t record) {
  const std::uint32_t n = count();
  if (n >= kMaxNodes || !collecting_) return false;
  try {
    Entry e;
    load_words(key, e);
    e.node = n + 1;
    // The first key longer than an Entry holds gives every entry a tail.
    if (key.size() > kWordBytes && !long_keys_) {
      tails_.resize(n);
      long_keys_ = true;
    }
    if (long_keys_) {
      Tail t{};
      if (key.size() > kWordBytes) std::memcpy(t.data(), key.data() + kWordBytes, key.size() - kWordBytes);
      tails_.push_back(t);
    }
    if (entries_.push_back(e) && deleted_.push_back(0) && records_.push_back(record)) return true;
  } catch (const std::bad_alloc&) {
  }
  // Leave the collection as it was before the call.
  entries_.shrink_to(n);
  if (long_keys_) tails_.resize(n);
  deleted_.shrink_to(std::size_t{n} + 1);
  records_.shrink_to(std::size_t{n} + 1);
  return false;
}

bool RankRebuild::add_run(std::uint32_t keys, std::size_t longest_key) {
  const bool long_keys = longest_key > kWordBytes;
  const std::uint32_t n = count();
  if (!collecting_ || keys > kMaxNodes - n) return false;
  const std::size_t end = std::size_t{n} + keys;
  try {
    if (long_keys && !long_keys_) {
      tails_.resize(n);
      long_keys_ = true;
    }
    if (long_keys_) tails_.resize(end);
  } catch (const std::bad_alloc&) {
    if (long_keys_) tails_.resize(n);
    return false;
  }
  if (!(entries_.reserve(end) && records_.reserve(end + 1) && deleted_.reserve(end + 1))) {
    if (long_keys_) tails_.resize(n);
    return false;
  }
  entries_.grow_to(end);
  records_.grow_to(end + 1);
  deleted_.grow_to(end + 1);
  return true;
}

void RankRebuild::set(std::uint32_t n, std::string_view key, std::uint32_t record) {
  Entry& e = entries_[n - 1];
  load_words(key, e);
  e.node = n;
  if (long_keys_) {
    Tail& t = tails_[n - 1];
    t = Tail{};
    if (key.size() > kWordBytes) std::memcpy(t.data(), key.data() + kWordBytes, key.size() - kWordBytes);
  }
  records_[n] = record;
  deleted_[n] = 0;
}

void RankRebuild::sort_entries() {
  const KeyOrder less{tails_};
  unsigned depth = 1;
  while ((1u << depth) < 2 * worker_count()) ++depth;
  sort_in_parallel(entries_.data(), entries_.data() + entries_.size(), less, worker_count() > 1 ? depth : 0);
  // Positions are 1-based: 0 stands for no node.
  for_slices(entries_.size(), 1 << 16, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) position_[entries_[i].node] = static_cast<std::uint32_t>(i + 1);
  });
  sorted_ = true;
}

// Every position's nearest neighbours in key order among the entries that
// went in before it: for position p, the largest position below it and the
// smallest above it whose nodes have smaller numbers (0: none), kept in the
// links of p's own shape node until p's insertion, which reads them and
// clears them. They are the two entries between which an insertion in
// node order puts p's node, so the shape's insertions need no search.
// Each is the nearest smaller value in the sequence of node numbers read
// in key order (or in reverse), found by following the links already found
// (the classic stack, kept in the links themselves), on every core at
// once: each core takes a consecutive share of the positions, and the
// entries whose neighbour lies outside their share are then settled share
// by share on this thread. Those are the share's running minima, which
// lead from one to the next through the other link, and each step of that
// settling is one the classic pass takes too.
void RankRebuild::find_neighbours() {
  const std::uint32_t n = count();
  constexpr std::uint32_t kOpen = ~std::uint32_t{0};
  const auto node = [this](std::uint32_t p) { return entries_[p - 1].node; };
  Shape* const c = shape_.get();
  const auto below = [c](std::uint32_t p) -> std::uint32_t& { return c[p].child[0]; };
  const auto above = [c](std::uint32_t p) -> std::uint32_t& { return c[p].child[1]; };
  const std::uint32_t shares =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(n / (1u << 14), 1, std::size_t{worker_count()} * 2));
  const std::uint32_t share = (n + shares - 1) / shares;
  const auto first_of = [&](std::uint32_t k) { return 1 + std::min(n, k * share); };  // k = shares: n + 1.
  // Inside a share, a link not found there is 0 below and kOpen above.
  const unsigned tasks = std::min<unsigned>(shares, worker_count());
  run_in_parallel(tasks, [&](unsigned task) {
    for (std::uint32_t k = task; k < shares; k += tasks) {
      const std::uint32_t first = first_of(k), last = first_of(k + 1) - 1;
      for (std::uint32_t p = first; p <= last; ++p) {
        const std::uint32_t t = node(p);
        std::uint32_t b = p - 1;
        while (b >= first && node(b) > t) b = below(b);
        below(p) = b >= first ? b : 0;
      }
      for (std::uint32_t p = last; p >= first; --p) {
        const std::uint32_t t = node(p);
        std::uint32_t a = p + 1;
        while (a <= last && node(a) > t) a = above(a);
        above(p) = a <= last ? a : kOpen;
      }
    }
  });
  // Below: share by share upward, each share's running minima from its
  // first position on (the next is the nearest smaller one above, found
  // inside the share or not at all).
  for (std::uint32_t k = 0; k < shares; ++k) {
    const std::uint32_t first = first_of(k), last = first_of(k + 1) - 1;
    if (first > last) continue;
    std::uint32_t b = first - 1;
    for (std::uint32_t p = first; p != kOpen; p = above(p)) {
      const std::uint32_t t = node(p);
      while (b != 0 && node(b) > t) b = below(b);
      below(p) = b;
      if (above(p) == kOpen || above(p) > last) break;
    }
  }
  // Above: the same mirrored, share by share downward.
  for (std::uint32_t k = shares; k-- > 0;) {
    const std::uint32_t first = first_of(k), last = first_of(k + 1) - 1;
    if (first > last) continue;
    std::uint32_t a = last + 1 > n ? 0 : last + 1;
    for (std::uint32_t p = last; p != 0; p = below(p)) {
      const std::uint32_t t = node(p);
      while (a != 0 && node(a) > t) a = above(a);
      above(p) = a;
      if (below(p) < first) break;
    }
  }
}

bool RankRebuild::build(std::string_view what, bool may_stop) {
  const std::uint32_t n = count();
  // All memory first, so that a build that finds none leaves the entries
  // as they were collected.
  if (!position_.reserve(std::size_t{n} + 1)) return false;
  // Every place but node 0's (never read) is set by the sort.
  position_.grow_to(std::size_t{n} + 1);
  stop_toucher();
  if (room_ && room_nodes_ >= std::size_t{n} + 1)
    shape_ = std::move(room_);
  else
    shape_ = map_shape(std::size_t{n} + 1);
  room_.reset();
  if (!shape_) return false;
  // The system's zeroed pages are nodes with no parent, standing level.
  // What reserve()'s thread did not touch first is touched first by
  // find_neighbours, on every core: left to the one thread that inserts,
  // it took longer than the insertions themselves for ten million entries.
  Shape* const c = shape_.get();

  ProgressTask progress(what, n);
  if (may_stop && progress.cancelled()) {
    stopped_ = true;
    return false;
  }
  sort_entries();
  find_neighbours();
  root_ = position_[1];
  // An insertion reads its two neighbours' nodes and, going up, their
  // parents (2.8 nodes an insertion on average, on realistic keys), which
  // are all over the shape once it outgrows the processor's caches; but
  // which nodes those are is known ahead, to a good guess. So the
  // insertions ahead are followed in stages, kStride insertions apart: the
  // one kStages * kStride on has its neighbours fetched, and each stage
  // after goes one parent up from the nodes the stage before fetched (by
  // then mostly in the cache) and fetches those. An insertion meanwhile
  // that changes the way up only costs time: the insertions themselves
  // read the shape as it is.
  constexpr std::uint32_t kStages = 5, kStride = 8, kLead = kStages * kStride;
  constexpr std::uint32_t kRing = 64;  // More than kLead, a power of two.
  static_assert(kRing > kLead && (kRing & (kRing - 1)) == 0);
  std::uint32_t up_below[kRing] = {}, up_above[kRing] = {};
  const std::uint32_t* const position = position_.data();
  for (std::uint32_t q = 2; q <= n; ++q) {
    if (q + kLead + kStride <= n) prefetch_line(c + position[q + kLead + kStride]);
    for (std::uint32_t k = 0; k < kStages; ++k) {
      const std::uint32_t j = q + (kStages - k) * kStride;
      if (j > n) continue;
      std::uint32_t below, above;
      if (k == 0) {
        // Not yet in: its links are its neighbours.
        below = c[position[j]].child[0];
        above = c[position[j]].child[1];
      } else {
        below = c[up_below[j % kRing]].parent;
        above = c[up_above[j % kRing]].parent;
      }
      up_below[j % kRing] = below;
      up_above[j % kRing] = above;
      prefetch_line(c + below);
      prefetch_line(c + above);
    }
    const std::uint32_t p = position[q];
    // The new leaf hangs from its neighbour below when that one's right
    // link is free, else from its neighbour above (whose left link then
    // is): the only free link between two neighbours in key order.
    std::uint32_t parent = c[p].child[0];
    int side = 1;
    if (parent == 0 || c[parent].child[1] != 0) {
      parent = c[p].child[1];
      side = 0;
    }
    c[p].child[0] = c[p].child[1] = 0;
    c[parent].child[side] = p;
    c[p].parent = parent;
    insert(p);
    if ((q & 0xFFFF) == 0 && !progress.step(q) && may_stop) {
      stopped_ = true;
      return false;
    }
  }
  // A cancel heard only now still counts: the job is not yet complete.
  if (!progress.step(n) && may_stop) {
    stopped_ = true;
    return false;
  }
  return true;
}

// Mends the balance after leaf q went in: up from its parent, each node
// that stood level now leans toward q, until a node that leaned the other
// way stands level, one that leaned the same way is rotated, or the root is
// passed.
void RankRebuild::insert(std::uint32_t q) {
  Shape* const c = shape_.get();
  std::uint32_t below = q;
  for (std::uint32_t p = c[q].parent; p != 0; below = p, p = c[p].parent) {
    const int a = below > p ? +1 : -1;  // The side of p that grew.
    const int b = c[p].balance;
    if (b == 0) {
      c[p].balance = a;
      continue;
    }
    if (b == -a)
      c[p].balance = 0;
    else
      rotate(p, below, a);
    return;
  }
}

// s leaned to side a and that side, topped by r, grew: the single or
// double rotation, as insert_key's.
void RankRebuild::rotate(std::uint32_t s, std::uint32_t r, int a) {
  Shape* const c = shape_.get();
  const int out = a > 0 ? 1 : 0, in = 1 - out;
  const std::uint32_t above = c[s].parent;
  auto hang = [&](std::uint32_t parent, int side, std::uint32_t child) {
    c[parent].child[side] = child;
    if (child != 0) c[child].parent = parent;
  };
  std::uint32_t top;
  if (c[r].balance == a) {
    top = r;
    hang(s, out, c[r].child[in]);
    hang(r, in, s);
    c[s].balance = 0;
    c[r].balance = 0;
  } else {
    top = c[r].child[in];
    const int tb = c[top].balance;
    hang(r, in, c[top].child[out]);
    hang(top, out, r);
    hang(s, out, c[top].child[in]);
    hang(top, in, s);
    c[s].balance = tb == a ? -a : 0;
    c[r].balance = tb == -a ? a : 0;
    c[top].balance = 0;
  }
  c[top].parent = above;
  if (above == 0)
    root_ = top;
  else
    c[above].child[s > above ? 1 : 0] = top;
}

// The 60 bytes of node n as the file lays them out.
void RankRebuild::encode_at(std::uint32_t n, unsigned char* out) const {
  std::memset(out, 0, kNodeSize);
  const Entry& e = entry(n);
  put_le32(out, n);
  put_le32(out + 4, records_[n]);
  store_words(e, out + 16);
  if (long_keys_) std::memcpy(out + 16 + kWordBytes, tails_[n - 1].data(), sizeof(Tail) - 1);
  put_le16(out + 56, deleted_[n] != 0 ? 1 : 0);
  if (!shape_) return;
  const Shape& s = shape_[position_[n]];
  put_le32(out + 8, node_at(s.child[0]));
  put_le32(out + 12, node_at(s.child[1]));
  put_le16(out + 58, static_cast<std::uint16_t>(static_cast<std::int16_t>(s.balance)));
}

void RankRebuild::encode(std::uint32_t n, BTreeNode& out) const { encode_at(n, out.data()); }

void RankRebuild::encode_entry(std::uint32_t n, BTreeNode& out) const {
  out.clear();
  unsigned char key[kKeyFieldSize] = {};
  store_words(entry(n), key);
  if (long_keys_) std::memcpy(key + kWordBytes, tails_[n - 1].data(), sizeof(Tail) - 1);
  out.set_key(std::string_view(reinterpret_cast<const char*>(key), ::strnlen(reinterpret_cast<const char*>(key), kMaxKeyLength)));
  out.set_record(records_[n]);
}

void RankRebuild::encode_run(std::uint32_t first, std::uint32_t count, unsigned char* out) const {
  // The nodes' entries and shapes lie at their positions, all over memory:
  // the ones kAhead nodes on are fetched while these are encoded.
  constexpr std::uint32_t kAhead = 8;
  for (std::uint32_t i = 0; i < count; ++i, out += kNodeSize) {
    if (i + kAhead < count) {
      const std::uint32_t p = position_[first + i + kAhead];
      prefetch_line(&entries_[p - 1]);
      prefetch_line(&shape_[p]);
    }
    encode_at(first + i, out);
  }
}

}  // namespace tally
