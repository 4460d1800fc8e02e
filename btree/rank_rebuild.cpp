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

// The positions already in the tree (1 .. n), for the nearest one below or
// above a new position: three levels of 64-bit words, each bit of a level
// telling whether a word of the level below has a bit set. n / 8 bytes and
// a little more; most queries read one or two words.
class PositionSet {
 public:
  bool init(std::uint32_t n) {
    try {
      low_.assign((std::size_t{n} >> 6) + 1, 0);
      mid_.assign((std::size_t{n} >> 12) + 1, 0);
      high_.assign((std::size_t{n} >> 18) + 1, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  void add(std::uint32_t x) {
    low_[x >> 6] |= bit(x);
    mid_[x >> 12] |= bit(x >> 6);
    high_[x >> 18] |= bit(x >> 12);
  }
  // Starts bringing the word that holds x's bit into the cache.
  void prefetch(std::uint32_t x) const { prefetch_line(&low_[x >> 6]); }
  // The largest position in the set below x, or 0.
  std::uint32_t before(std::uint32_t x) const {
    std::uint32_t w = x >> 6;
    if (std::uint64_t m = low_[w] & below(x)) return w << 6 | top(m);
    std::uint32_t w1 = w >> 6;
    std::uint64_t m1 = mid_[w1] & below(w);
    if (m1 == 0) {
      std::uint32_t w2 = w1 >> 6;
      std::uint64_t m2 = high_[w2] & below(w1);
      while (m2 == 0) {
        if (w2 == 0) return 0;
        m2 = high_[--w2];
      }
      w1 = w2 << 6 | top(m2);
      m1 = mid_[w1];
    }
    w = w1 << 6 | top(m1);
    return w << 6 | top(low_[w]);
  }
  // The smallest position in the set above x, or 0.
  std::uint32_t after(std::uint32_t x) const {
    std::uint32_t w = x >> 6;
    if (std::uint64_t m = low_[w] & above(x)) return w << 6 | bottom(m);
    std::uint32_t w1 = w >> 6;
    std::uint64_t m1 = mid_[w1] & above(w);
    if (m1 == 0) {
      std::uint32_t w2 = w1 >> 6;
      std::uint64_t m2 = high_[w2] & above(w1);
      while (m2 == 0) {
        if (++w2 >= high_.size()) return 0;
        m2 = high_[w2];
      }
      w1 = w2 << 6 | bottom(m2);
      m1 = mid_[w1];
    }
    w = w1 << 6 | bottom(m1);
    return w << 6 | bottom(low_[w]);
  }

 private:
  static std::uint64_t bit(std::uint32_t x) { return std::uint64_t{1} << (x & 63); }
  static std::uint64_t below(std::uint32_t x) { return bit(x) - 1; }
  static std::uint64_t above(std::uint32_t x) { return ~(bit(x) - 1) & ~bit(x); }
  static std::uint32_t top(std::uint64_t m) { return 63 - static_cast<std::uint32_t>(std::countl_zero(m)); }
  static std::uint32_t bottom(std::uint64_t m) { return static_cast<std::uint32_t>(std::countr_zero(m)); }

  std::vector<std::uint64_t> low_, mid_, high_;
};

}  // namespace

void RankRebuild::Unmap::operator()(Shape* p) const { ::munmap(static_cast<void*>(p), bytes); }

bool RankRebuild::reserve(std::uint32_t keys) {
  const std::size_t n = std::size_t{count()} + std::min(keys, kMaxNodes - count());
  try {
    entries_.reserve(n);
    records_.reserve(n + 1);
    deleted_.reserve(n + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RankRebuild::add(std::string_view key, std::uint32_t record) {
  const std::uint32_t n = count();
  if (n >= kMaxNodes) return false;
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
    entries_.push_back(e);
    deleted_.push_back(0);
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    // Leave the collection as it was before the call.
    entries_.resize(n);
    if (long_keys_) tails_.resize(n);
    deleted_.resize(std::size_t{n} + 1);
    return false;
  }
  return true;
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

bool RankRebuild::build(std::string_view what, bool may_stop) {
  const std::uint32_t n = count();
  // All memory first, so that a build that finds none leaves the entries
  // as they were collected.
  PositionSet taken;
  if (!taken.init(n)) return false;
  try {
    position_.resize(std::size_t{n} + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::size_t bytes = (std::size_t{n} + 1) * sizeof(Shape);
  void* space = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (space == MAP_FAILED) {
    std::vector<std::uint32_t>().swap(position_);
    return false;
  }
#ifdef MADV_HUGEPAGE
  ::madvise(space, bytes, MADV_HUGEPAGE);
#endif
  // The system's zeroed pages are nodes with no links, standing level.
  // They are touched on every core first: the system zeroes a page when it
  // is first touched, which for the shape of ten million entries took
  // longer than the insertions themselves when left to the one thread
  // that inserts.
  constexpr std::size_t kPage = 4096;
  for_slices((bytes + kPage - 1) / kPage, 512, [space](std::size_t first, std::size_t last) {
    for (std::size_t page = first; page < last; ++page) static_cast<volatile char*>(space)[page * kPage] = 0;
  });
  shape_ = std::unique_ptr<Shape[], Unmap>(static_cast<Shape*>(space), Unmap{bytes});
  Shape* const c = shape_.get();

  ProgressTask progress(what, n);
  if (may_stop && progress.cancelled()) {
    stopped_ = true;
    return false;
  }
  sort_entries();
  root_ = position_[1];
  taken.add(root_);
  // An insertion reads its two neighbours' nodes and, going up, their
  // parents, which are all over the shape once it outgrows the processor's
  // caches. So the neighbours of the insertion kAhead places on are fetched
  // in the background now, and the parents of those of the insertion half
  // as far on (whose neighbours were fetched before); by their turn they
  // are mostly in the cache (the entries that go in meanwhile seldom fall
  // between them, and then it costs only time).
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t q = 2; q <= n; ++q) {
    // Those two look the neighbours up in the bit set, whose words are
    // fetched yet further ahead.
    if (q + 2 * kAhead <= n) taken.prefetch(position_[q + 2 * kAhead]);
    if (q + kAhead <= n) {
      const std::uint32_t x = position_[q + kAhead];
      prefetch_line(c + taken.before(x));
      prefetch_line(c + taken.after(x));
    }
    if (q + kAhead / 2 <= n) {
      const std::uint32_t x = position_[q + kAhead / 2];
      prefetch_line(c + c[taken.before(x)].parent);
      prefetch_line(c + c[taken.after(x)].parent);
    }
    const std::uint32_t p = position_[q];
    // The new leaf hangs from its neighbour below when that one's right
    // link is free, else from its neighbour above (whose left link then
    // is): the only free link between two neighbours in key order.
    std::uint32_t parent = taken.before(p);
    int side = 1;
    if (parent == 0 || c[parent].child[1] != 0) {
      parent = taken.after(p);
      side = 0;
    }
    taken.add(p);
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
