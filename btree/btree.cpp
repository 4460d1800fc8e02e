#include "btree/btree.h"

#include "support/try_make.h"
#include "support/write_generation.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/write_generation.h"

namespace tally {

namespace {

int g_last_error = kNoBTreeError;

// The history stacks hold positions 1..29; position 0 is the sentinel.
constexpr int kStackPositions = 30;

// Node cache: direct-mapped by node number, write-through. Larger than the
// classic 30 slots so that the upper levels of a big tree stay in memory and
// a descent costs few system calls; it changes nothing in the file.
constexpr std::uint32_t kCacheSlots = 4096;
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;  // `self` of an empty slot.

// A long walk (exports and reports in key order) would read every node
// with a system call of its own: after this many cache misses without a
// write from elsewhere, a file of at most kImageLimitBytes is read whole
// into memory once and nodes are served from that copy. Own writes keep it
// true; a write through another handle drops it (sync_with_file).
constexpr std::uint32_t kMissesBeforeImage = 4096;
constexpr std::uint64_t kImageLimitBytes = std::uint64_t{256} << 20;

// No sound tree of fewer than 2^32 nodes is this tall (a height-balanced
// tree of height h has at least Fib(h + 2) - 1 nodes; h < 47 here). A
// descent that goes deeper is following a cycle of a damaged file.
constexpr int kMaxPathLength = 64;

// The most nodes a rebuild keeps in memory (set_rebuild_node_limit).
std::uint32_t g_rebuild_node_limit = kDefaultRebuildNodeLimit;

// Bytes written per system call when a rebuild is written out.
constexpr std::size_t kFlushChunkNodes = 1u << 16;

constexpr std::uint64_t node_offset(std::uint32_t n) { return kSuperblockSize + std::uint64_t{kNodeSize} * n; }

struct StackEntry {
  std::uint32_t node;
  std::uint16_t depth;  // The tree's depth right after the push.
};

struct HistoryStack {
  int top = 0;
  StackEntry entry[kStackPositions] = {};
};

// Whole transfers: pread/pwrite may move fewer bytes than asked (or be
// interrupted). read_at answers the bytes read, fewer only at the end of the
// file, or -1 on a read error.
long read_at(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

bool read_fully(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  return read_at(fd, buffer, size, offset) == static_cast<long>(size);
}

bool write_fully(int fd, const unsigned char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The key cut as insert_key stores it: at most 39 characters, ending at a
// NUL if the text has one.
std::string_view stored_form(std::string_view key) {
  std::size_t len = key.size() < kMaxKeyLength ? key.size() : kMaxKeyLength;
  const void* nul = std::memchr(key.data(), 0, len);
  if (nul) len = static_cast<std::size_t>(static_cast<const char*>(nul) - key.data());
  return key.substr(0, len);
}

}  // namespace

class BTree {
 public:
  BTree() = default;
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;
  ~BTree() {
    if (fd >= 0) ::close(fd);
    release_memory();
  }

  int fd = -1;
  std::uint16_t depth = 0;  // Depth of the current node during a traversal.
  std::uint16_t magic = kBTreeMagic;
  std::uint16_t version = kBTreeVersion;
  std::uint32_t next_free = 1;
  std::uint32_t root = 0;
  std::uint32_t live_count = 0;
  std::uint64_t file_size = 0;
  HistoryStack right_stack;  // Nodes left by going to their right child.
  HistoryStack left_stack;   // Nodes left by going to their left child.
  std::unique_ptr<BTreeNode[]> cache;
  // The program-wide write count when this tree last knew its cache and
  // superblock copy to be what the file holds.
  std::uint64_t seen_generation = 0;
  // The whole file as read for a long walk, or none; image_bytes valid.
  std::unique_ptr<unsigned char[]> image;
  std::uint64_t image_bytes = 0;
  std::uint32_t misses = 0;  // Cache misses since the image was dropped.

  void drop_image() {
    image.reset();
    image_bytes = 0;
    misses = 0;
  }

  // During a rebuild: node n at memory[n] for 1 <= n < built, room for
  // capacity nodes. The memory is one reservation of address space for the
  // rebuild node limit, of which only the pages used are ever backed, so it
  // never moves or needs copying as the tree grows.
  bool rebuilding = false;
  BTreeNode* memory = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t built = 1;

  void release_memory() {
    if (memory) ::munmap(static_cast<void*>(memory), std::size_t{capacity} * sizeof(BTreeNode));
    memory = nullptr;
    capacity = 0;
    built = 1;
  }
};



int last_error() { return g_last_error; }
void clear_last_error() { g_last_error = kNoBTreeError; }

const char* btree_error_text(int code) {
  switch (code) {
    case kBadMagic: return "Bad index magic number";
    case kStackOverflow: return "History stack overflow";
    case kDeleteNodeZero: return "Cannot delete node zero";
    default: return "No btree error";
  }
}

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

// ---- Nodes and the superblock --------------------------------------------

bool node_sound(const BTreeNode& node, std::uint32_t n) {
  if (node.self() != n) return false;
  if (!std::memchr(node.data() + 16, 0, kKeyFieldSize)) return false;
  int b = node.balance();
  return b >= -1 && b <= 1;
}

// Node n as the file holds it: from the image of a long walk, or read.
bool read_from_file(BTree& t, std::uint32_t n, BTreeNode& out) {
  const std::uint64_t at = node_offset(n);
  if (!t.image && ++t.misses >= kMissesBeforeImage && t.file_size <= kImageLimitBytes) {
    auto whole = try_make_array<unsigned char>(t.file_size);
    if (whole && read_fully(t.fd, whole.get(), t.file_size, 0)) {
      t.image = std::move(whole);
      t.image_bytes = t.file_size;
    } else {
      t.misses = 0;  // No memory or a short read: go on node by node.
    }
  }
  if (t.image && at + kNodeSize <= t.image_bytes) {
    std::memcpy(out.data(), t.image.get() + at, kNodeSize);
    return true;
  }
  return read_fully(t.fd, out.data(), kNodeSize, at);
}

int load(BTree& t, std::uint32_t n, BTreeNode& out) {
  if (n == 0 || n >= t.next_free) return -1;
  if (t.rebuilding) {
    if (n >= t.built) return -1;  // Numbered, not stored yet.
    out = t.memory[n];
    return 0;
  }
  BTreeNode& slot = t.cache[n % kCacheSlots];
  if (slot.self() == n) {
    out = slot;
    return 0;
  }
  BTreeNode fresh;
  if (!read_from_file(t, n, fresh) || !node_sound(fresh, n)) return -1;
  slot = fresh;
  out = fresh;
  return 0;
}

// The node n itself, where it is kept (the rebuild's memory or a cache
// slot), without a copy; nullptr on failure. Valid until the next load,
// peek or store.
const BTreeNode* peek(BTree& t, std::uint32_t n) {
  if (n == 0 || n >= t.next_free) return nullptr;
  if (t.rebuilding) return n < t.built ? &t.memory[n] : nullptr;
  BTreeNode& slot = t.cache[n % kCacheSlots];
  if (slot.self() == n) return &slot;
  if (!read_from_file(t, n, slot) || !node_sound(slot, n)) {
    slot.set_self(kEmptySlot);
    return nullptr;
  }
  return &slot;
}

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

bool grow_memory(BTree& t, std::uint32_t n);
int flush_rebuild(BTree& t);

// Counts a write of this tree's file: other handles on the file (the
// loaded index and a lookup's copy of it) then read it afresh.
void wrote(BTree& t) {
  note_file_write();
  t.seen_generation = file_write_generation();
}

// Called as every operation starts. When anything in the program has
// written a table or index file since this tree last looked, its cached
// nodes and superblock copy may be older than the file: both are read
// again. A rebuild holds the only copy of its tree and is left alone.
int sync_with_file(BTree& t) {
  if (t.rebuilding || t.seen_generation == file_write_generation()) return 0;
  for (std::uint32_t i = 0; i < kCacheSlots; ++i) t.cache[i].set_self(kEmptySlot);
  t.drop_image();
  unsigned char b[kSuperblockSize];
  if (!read_fully(t.fd, b, kSuperblockSize, 0)) return -1;
  if (get16(b) != t.magic || get16(b + 2) != t.version) return -1;
  struct stat st;
  if (::fstat(t.fd, &st) < 0) return -1;
  t.next_free = get32(b + 4);
  t.root = get32(b + 8);
  t.live_count = get32(b + 12);
  t.file_size = static_cast<std::uint64_t>(st.st_size);
  t.seen_generation = file_write_generation();
  return 0;
}

int store(BTree& t, std::uint32_t n, BTreeNode& node) {
  node.set_self(n);
  if (t.rebuilding) {
    if (n >= t.capacity && !grow_memory(t, n)) {
      // Out of room: write what is built and go on node by node.
      if (flush_rebuild(t) < 0) return -1;
      return store(t, n, node);
    }
    t.memory[n] = node;
    if (n >= t.built) t.built = n + 1;
    std::uint64_t end = node_offset(n) + kNodeSize;
    if (end > t.file_size) t.file_size = end;
    return 0;
  }
  BTreeNode& slot = t.cache[n % kCacheSlots];
  if (!write_fully(t.fd, node.data(), kNodeSize, node_offset(n))) {
    // The file may hold part of it: nothing in the cache may claim more.
    if (slot.self() == n) slot.set_self(kEmptySlot);
    t.drop_image();
    return -1;
  }
  std::uint64_t end = node_offset(n) + kNodeSize;
  if (end > t.file_size) t.file_size = end;
  slot = node;
  if (t.image) {
    if (end <= t.image_bytes)
      std::memcpy(t.image.get() + node_offset(n), node.data(), kNodeSize);
    else
      t.drop_image();  // The file grew past the copy.
  }
  wrote(t);
  return 0;
}

void encode_superblock(const BTree& t, unsigned char* b) {
  put16(b, t.magic);
  put16(b + 2, t.version);
  put32(b + 4, t.next_free);
  put32(b + 8, t.root);
  put32(b + 12, t.live_count);
}

int write_superblock(BTree& t) {
  if (t.rebuilding) return 0;
  unsigned char b[kSuperblockSize];
  encode_superblock(t, b);
  if (!write_fully(t.fd, b, kSuperblockSize, 0)) return -1;
  if (t.file_size < kSuperblockSize) t.file_size = kSuperblockSize;
  wrote(t);
  return 0;
}

bool grow_memory(BTree& t, std::uint32_t n) {
  const std::uint32_t limit = g_rebuild_node_limit;
  if (n >= limit || t.memory) return false;
  const std::size_t bytes = std::size_t{limit} * sizeof(BTreeNode);
  void* space = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  // Large pages: a million nodes take a few dozen page faults, not 15,000.
  ::madvise(space, bytes, MADV_HUGEPAGE);
#endif
  // Zero-filled pages are valid node images (BTreeNode is trivially
  // copyable and has no invariant beyond its bytes).
  t.memory = static_cast<BTreeNode*>(space);
  t.capacity = limit;
  return true;
}

// Writes the nodes built in memory and the superblock, and ends the rebuild.
// Node 0's place is left unwritten, as node-by-node insertion leaves it.
int flush_rebuild(BTree& t) {
  if (!t.rebuilding) return 0;
  t.rebuilding = false;
  int rc = 0;
  // Nodes 1 .. built - 1 are in memory; a node numbered but not stored yet
  // (the one whose store ends the rebuild) follows node by node.
  for (std::uint32_t first = 1; first < t.built && rc == 0; first += kFlushChunkNodes) {
    std::uint32_t count = t.built - first;
    if (count > kFlushChunkNodes) count = kFlushChunkNodes;
    static_assert(sizeof(BTreeNode) == kNodeSize, "node images lie packed in memory as in the file");
    if (!write_fully(t.fd, t.memory[first].data(), std::size_t{count} * kNodeSize, node_offset(first))) rc = -1;
  }
  t.release_memory();
  if (rc == 0) rc = write_superblock(t);
  if (rc < 0) {
    // What reached the file is unknown; the cache stays empty and the
    // superblock copy is the file's last known one at best.
    return -1;
  }
  return 0;
}

// ---- History stacks --------------------------------------------------------

void restart(BTree& t) {
  t.right_stack.top = 0;
  t.left_stack.top = 0;
  t.right_stack.entry[0] = {0, 0};
  t.left_stack.entry[0] = {0, 0};
  t.depth = 0;
}

bool push(BTree& t, HistoryStack& s, std::uint32_t n) {
  if (s.top + 1 >= kStackPositions) {
    g_last_error = kStackOverflow;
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
  if (load(t, cur, n) < 0) return -1;
  // Each round reaches a new node of the in-order walk; more rounds than
  // there are nodes in the file means a damaged one (a cycle).
  std::uint64_t nodes = t.file_size > kSuperblockSize ? (t.file_size - kSuperblockSize) / kNodeSize : 0;
  if (nodes > t.next_free) nodes = t.next_free;
  for (std::uint64_t rounds = 0; rounds <= nodes; ++rounds) {
    if (n.link(side) == 0) {
      if (up_stack.top == 0) {
        if (load(t, start, node) < 0) return -1;
        position = start;
        return 2;
      }
      cur = pop(t, up_stack, down_stack);
      if (load(t, cur, n) < 0) return -1;
    } else {
      if (!push(t, down_stack, cur)) return -1;
      cur = n.link(side);
      if (load(t, cur, n) < 0) return -1;
      while (n.link(-side) != 0) {
        if (!push(t, up_stack, cur)) return -1;
        cur = n.link(-side);
        if (load(t, cur, n) < 0) return -1;
      }
    }
    if (!n.deleted()) {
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
  if (t.root == 0) {
    node.clear();
    position = 0;
    return 2;
  }
  HistoryStack& stack = side < 0 ? t.left_stack : t.right_stack;
  std::uint32_t cur = t.root;
  BTreeNode n;
  if (load(t, cur, n) < 0) return -1;
  while (n.link(side) != 0) {
    if (!push(t, stack, cur)) return -1;
    cur = n.link(side);
    if (load(t, cur, n) < 0) return -1;
  }
  if (!n.deleted()) {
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

}  // namespace

// ---- Public operations -----------------------------------------------------

void BTreeCloser::operator()(BTree* tree) const {
  if (tree && tree->rebuilding) flush_rebuild(*tree);
  delete tree;
}

BTreePtr open_tree(const std::string& path, int flags, int mode) {
  BTreePtr t(try_make<BTree>().release());
  if (!t) return nullptr;
  t->cache = try_make_array<BTreeNode>(kCacheSlots);
  if (!t->cache) return nullptr;
  for (std::uint32_t i = 0; i < kCacheSlots; ++i) t->cache[i].set_self(kEmptySlot);
  t->fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (t->fd < 0) return nullptr;
  unsigned char b[kSuperblockSize];
  long got = read_at(t->fd, b, kSuperblockSize, 0);
  if (got == 0) {
    // An empty file becomes an empty tree.
    t->magic = kBTreeMagic;
    t->version = kBTreeVersion;
    t->next_free = 1;
    t->root = 0;
    t->live_count = 0;
    if (write_superblock(*t) < 0) return nullptr;
  } else if (got != static_cast<long>(kSuperblockSize)) {
    return nullptr;
  } else {
    t->magic = get16(b);
    t->version = get16(b + 2);
    t->next_free = get32(b + 4);
    t->root = get32(b + 8);
    t->live_count = get32(b + 12);
    if (t->magic != kBTreeMagic || t->version != kBTreeVersion) {
      g_last_error = kBadMagic;
      return nullptr;
    }
    struct stat st;
    if (::fstat(t->fd, &st) < 0) return nullptr;
    t->file_size = static_cast<std::uint64_t>(st.st_size);
  }
  t->depth = 0;
  t->seen_generation = file_write_generation();
  restart(*t);
  return t;
}

int close_tree(BTreePtr tree) {
  if (!tree) return -1;
  int rc = 0;
  if (tree->rebuilding) rc = flush_rebuild(*tree);
  // Never put back a superblock older than the file's.
  if (sync_with_file(*tree) < 0) rc = -1;
  if (write_superblock(*tree) < 0) rc = -1;
  return rc;  // The deleter closes the file.
}

int insert_key(BTree& t, std::string_view key, std::uint32_t record) {
  BTreeNode q_node;
  q_node.set_key(key);
  q_node.set_record(record);
  const char* const k = key_of(q_node);

  if (sync_with_file(t) < 0) return -1;
  if (t.next_free == 0xFFFFFFFF) return -1;  // No number left for a node.
  if (t.root == 0) {
    if (store(t, 1, q_node) < 0) return -1;
    t.root = 1;
    ++t.next_free;
    ++t.live_count;
    return write_superblock(t);
  }
  // The new node goes at the end of the file; a next_free that points
  // elsewhere belongs to a damaged file.
  if (t.next_free < 2 || node_offset(t.next_free) > t.file_size) return -1;

  // Descend to the leaf, remembering the deepest unbalanced node s and its
  // parent tp.
  std::uint32_t tp = 0, s = t.root, p = t.root, q = 0;
  BTreeNode pn;
  const BTreeNode* at = peek(t, p);
  if (!at) return -1;
  for (int level = 0;; ++level) {
    if (level > kMaxPathLength) return -1;
    int dir = lower(k, *at) ? -1 : +1;
    std::uint32_t c = at->link(dir);
    if (c == 0) {
      q = t.next_free++;
      pn = *at;
      pn.set_link(dir, q);
      break;
    }
    at = peek(t, c);
    if (!at) return -1;
    if (at->balance() != 0) {
      tp = p;
      s = c;
    }
    p = c;
  }
  BTreeNode sn;
  if (store(t, q, q_node) < 0 || store(t, p, pn) < 0 || load(t, s, sn) < 0 || write_superblock(t) < 0) return -1;

  // Every node between s and q was balanced; each now leans towards q.
  const int a = lower(k, sn) ? -1 : +1;
  const std::uint32_t r = sn.link(a);
  BTreeNode walk;
  std::uint32_t w = r;
  for (int level = 0; w != q; ++level) {
    if (w == 0 || level > kMaxPathLength || load(t, w, walk) < 0) return -1;
    if (lower(k, walk)) {
      walk.set_balance(-1);
      if (store(t, w, walk) < 0) return -1;
      w = walk.left();
    } else {
      walk.set_balance(+1);
      if (store(t, w, walk) < 0) return -1;
      w = walk.right();
    }
  }

  ++t.live_count;
  if (sn.balance() == 0 || sn.balance() == -a) {
    sn.set_balance(sn.balance() == 0 ? a : 0);
    if (store(t, s, sn) < 0) return -1;
    return write_superblock(t);
  }

  // s leaned towards the side that grew: rotate.
  BTreeNode rn;
  if (load(t, r, rn) < 0) return -1;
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
    if (load(t, np, pn2) < 0) return -1;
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
    if (store(t, np, pn2) < 0) return -1;
  }
  if (tp == 0) {
    t.root = np;
  } else {
    BTreeNode tn;
    if (load(t, tp, tn) < 0) return -1;
    if (tn.right() == s) tn.set_right(np);
    else tn.set_left(np);
    if (store(t, tp, tn) < 0) return -1;
  }
  if (store(t, s, sn) < 0 || store(t, r, rn) < 0) return -1;
  return write_superblock(t);
}

int delete_node(BTree& t, std::uint32_t n) {
  if (n == 0) {
    g_last_error = kDeleteNodeZero;
    return -1;
  }
  BTreeNode node;
  if (sync_with_file(t) < 0 || load(t, n, node) < 0) return -1;
  // Deleting twice changes nothing: counting the entry out again would leave
  // live_count below the number of live entries.
  if (node.deleted()) return 0;
  node.set_deleted(true);
  if (store(t, n, node) < 0) return -1;
  --t.live_count;
  return write_superblock(t);
}

int find_key(BTree& t, std::string_view key, std::uint32_t& position, BTreeNode& node) {
  BTreeNode probe;
  probe.set_key(key);
  const char* const k = key_of(probe);
  if (sync_with_file(t) < 0) return -1;
  restart(t);
  if (t.root == 0) {
    node.clear();
    position = 0;
    return 1;
  }
  std::uint32_t cur = t.root;
  BTreeNode n;
  if (load(t, cur, n) < 0) return -1;
  int c;
  for (;;) {
    c = compare_fields(k, key_of(n));
    if (c == 0) break;
    std::uint32_t child = c > 0 ? n.right() : n.left();
    if (child == 0) break;
    if (!push(t, c > 0 ? t.right_stack : t.left_stack, cur)) return -1;
    cur = child;
    if (load(t, cur, n) < 0) return -1;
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

int first_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (sync_with_file(t) < 0) return -1;
  return end_node(t, -1, position, node);
}
int last_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (sync_with_file(t) < 0) return -1;
  return end_node(t, +1, position, node);
}

int next_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (position == 0) return first_node(t, position, node);
  if (sync_with_file(t) < 0) return -1;
  return step(t, +1, position, node);
}

int prev_node(BTree& t, std::uint32_t& position, BTreeNode& node) {
  if (position == 0) return last_node(t, position, node);
  if (sync_with_file(t) < 0) return -1;
  return step(t, -1, position, node);
}

int read_node(BTree& t, std::uint32_t n, BTreeNode& node) {
  if (sync_with_file(t) < 0) return -1;
  return load(t, n, node);
}

int read_node_raw(BTree& t, std::uint32_t n, BTreeNode& node) {
  if (n == 0 || n >= t.next_free) return -1;
  if (t.rebuilding) {
    if (n >= t.built) return -1;
    node = t.memory[n];
    return 0;
  }
  return read_fully(t.fd, node.data(), kNodeSize, node_offset(n)) ? 0 : -1;
}

std::uint32_t tree_next_free(const BTree& t) { return t.next_free; }
std::uint32_t tree_root(const BTree& t) { return t.root; }
std::uint32_t tree_live_count(const BTree& t) { return t.live_count; }
std::uint64_t tree_file_size(const BTree& t) { return t.file_size; }

int begin_rebuild(BTree& t) {
  if (t.rebuilding) return 0;
  if (t.root != 0 || t.next_free != 1) return -1;
  t.drop_image();
  t.rebuilding = true;
  return 0;
}

int finish_rebuild(BTree& t) { return flush_rebuild(t); }

void set_rebuild_node_limit(std::uint32_t nodes) { g_rebuild_node_limit = nodes; }

}  // namespace tally
