#include "btree/node_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <new>

#include "btree/journal.h"
#include "support/durable.h"
#include "support/little_endian.h"
#include "support/parallel.h"
#include "support/try_make.h"
#include "support/write_generation.h"

namespace tally {

namespace {

// Node cache slots. Larger than the classic 30 so that the upper levels of
// a big tree stay in memory; it changes nothing in the file.
constexpr std::uint32_t kCacheSlots = 4096;
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;  // `self` of an empty slot.

// Bytes written per system call when a rebuild is written out.
constexpr std::size_t kFlushChunkNodes = 1u << 16;

}  // namespace

void Superblock::encode(unsigned char* b) const {
  put_le16(b, magic);
  put_le16(b + 2, version);
  put_le32(b + 4, next_free);
  put_le32(b + 8, root);
  put_le32(b + 12, live_count);
}

void Superblock::decode(const unsigned char* b) {
  magic = get_le16(b);
  version = get_le16(b + 2);
  next_free = get_le32(b + 4);
  root = get_le32(b + 8);
  live_count = get_le32(b + 12);
}

bool node_sound(const BTreeNode& node, std::uint32_t n) {
  if (node.self() != n) return false;
  if (!std::memchr(node.data() + 16, 0, kKeyFieldSize)) return false;
  int b = node.balance();
  return b >= -1 && b <= 1;
}

NodeStore::~NodeStore() {
  // A change never finished leaves the file as it was.
  if (in_change_ && fd_ >= 0) roll_back();
  if (fd_ >= 0) ::close(fd_);
  release_memory();
}

NodeStore::Opened NodeStore::open(const std::string& path, int flags, int mode, bool roll_back) {
  cache_ = try_make_array<BTreeNode>(kCacheSlots);
  if (!cache_) return Opened::kFailed;
  clear_cache();
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd_ < 0) return Opened::kFailed;
  path_ = path;
  // A change cut short is undone before anything is read. A reader cannot
  // write the file back and reads it as it is.
  if ((flags & O_ACCMODE) != O_RDONLY && roll_back) {
    const std::string journal = journal_name(path);
    JournalImage image;
    struct stat journal_st {};
    if (read_journal(journal, image)) {
      // A journal is obeyed only as far as it describes this file: the file
      // only grew since it was written, so it was at least as long then.
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return Opened::kFailed;
      if (!journal_fits(image, static_cast<std::uint64_t>(st.st_size))) return Opened::kBadJournal;
      if (!restore_journal(fd_, image)) return Opened::kFailed;
      recovered_ = true;
    }
    // An incomplete journal was never acted on and goes; anything else of
    // that name (a folder, a link) is left alone.
    if (::lstat(journal.c_str(), &journal_st) == 0) {
      if (!S_ISREG(journal_st.st_mode)) return Opened::kBadJournal;
      if (!remove_journal(journal)) return Opened::kFailed;
    }
  }
  unsigned char b[kSuperblockSize];
  bool failed = false;
  const std::size_t got = pread_all(fd_, b, kSuperblockSize, 0, &failed);
  if (failed) return Opened::kFailed;
  if (got == 0) {
    // An empty file becomes an empty tree only when it is being created:
    // an existing index cut to nothing is damaged, not empty.
    if (!(flags & O_CREAT)) return Opened::kBadMagic;
    super_ = Superblock{};
    if (write_superblock() < 0) return Opened::kFailed;
  } else if (got != kSuperblockSize) {
    return Opened::kFailed;
  } else {
    super_.decode(b);
    if (super_.magic != kBTreeMagic || super_.version != kBTreeVersion) return Opened::kBadMagic;
    struct stat st;
    if (::fstat(fd_, &st) < 0) return Opened::kFailed;
    file_size_ = static_cast<std::uint64_t>(st.st_size);
  }
  seen_generation_ = file_write_generation();
  return Opened::kOk;
}

void NodeStore::clear_cache() {
  for (std::uint32_t i = 0; i < kCacheSlots; ++i) cache_[i].set_self(kEmptySlot);
}

void NodeStore::wrote() {
  seen_generation_ = file_write_generation();
}

int NodeStore::sync() {
  if (rebuilding_ || in_change_ || seen_generation_ == file_write_generation()) return 0;
  clear_cache();
  image_.drop();
  unsigned char b[kSuperblockSize];
  if (!pread_exact(fd_, b, kSuperblockSize, 0)) return -1;
  if (get_le16(b) != super_.magic || get_le16(b + 2) != super_.version) return -1;
  struct stat st;
  if (::fstat(fd_, &st) < 0) return -1;
  super_.decode(b);
  file_size_ = static_cast<std::uint64_t>(st.st_size);
  seen_generation_ = file_write_generation();
  return 0;
}

bool NodeStore::read_from_file(std::uint32_t n, BTreeNode& out) {
  const std::uint64_t at = node_offset(n);
  if (image_.copy(at, out.data(), kNodeSize)) return true;
  if (!image_.held()) {
    image_.miss(fd_, 0, file_size_, 1);
    if (image_.copy(at, out.data(), kNodeSize)) return true;
  }
  return pread_exact(fd_, out.data(), kNodeSize, at);
}

bool NodeStore::prepare_shared_loads() {
  if (rebuilding_ || in_change_ || fd_ < 0) return false;
  image_.map_now(fd_, 0, file_size_, 1);
  return true;
}

int NodeStore::load_shared(std::uint32_t n, BTreeNode& out) const {
  if (n == 0 || n >= super_.next_free) return -1;
  const std::uint64_t at = node_offset(n);
  if (!image_.copy_shared(at, out.data(), kNodeSize) && !pread_exact(fd_, out.data(), kNodeSize, at)) return -1;
  return node_sound(out, n) ? 0 : -1;
}

BTreeNode* NodeStore::changed(std::uint32_t n) {
  for (BTreeNode& node : changed_) {
    if (node.self() == n) return &node;
  }
  return nullptr;
}

int NodeStore::load(std::uint32_t n, BTreeNode& out) {
  const BTreeNode* node = peek(n);
  if (node == nullptr) return -1;
  out = *node;
  return 0;
}

const BTreeNode* NodeStore::peek(std::uint32_t n) {
  if (n == 0 || n >= super_.next_free) return nullptr;
  if (in_change_) {
    if (const BTreeNode* node = changed(n)) return node;
  }
  if (rebuilding_) return n < built_ ? &memory_[n] : nullptr;
  BTreeNode& slot = cache_[n % kCacheSlots];
  if (slot.self() == n) return &slot;
  if (!read_from_file(n, slot) || !node_sound(slot, n)) {
    slot.set_self(kEmptySlot);
    return nullptr;
  }
  return &slot;
}

int NodeStore::read_raw(std::uint32_t n, BTreeNode& out) {
  if (n == 0 || n >= super_.next_free) return -1;
  if (in_change_) {
    if (const BTreeNode* node = changed(n)) {
      out = *node;
      return 0;
    }
  }
  if (rebuilding_) {
    if (n >= built_) return -1;
    out = memory_[n];
    return 0;
  }
  return pread_exact(fd_, out.data(), kNodeSize, node_offset(n)) ? 0 : -1;
}

int NodeStore::store(std::uint32_t n, BTreeNode& node) {
  node.set_self(n);
  const std::uint64_t end = node_offset(n) + kNodeSize;
  if (rebuilding_) {
    if (n >= capacity_ && !grow_memory(n)) {
      // Out of room: write what is built and go on node by node.
      if (finish_rebuild() < 0) return -1;
      return store(n, node);
    }
    memory_[n] = node;
    if (n >= built_) built_ = n + 1;
    if (end > file_size_) file_size_ = end;
    return 0;
  }
  if (in_change_) {
    if (BTreeNode* held = changed(n)) {
      *held = node;
    } else {
      changed_.push_back(node);
    }
    if (end > file_size_) file_size_ = end;
    return 0;
  }
  BTreeNode& slot = cache_[n % kCacheSlots];
  if (!image_.write(fd_, node_offset(n), node.data(), kNodeSize)) {
    // The file may hold part of it: nothing in the cache may claim more.
    if (slot.self() == n) slot.set_self(kEmptySlot);
    return -1;
  }
  if (end > file_size_) file_size_ = end;
  slot = node;
  wrote();
  return 0;
}

int NodeStore::write_superblock() {
  if (rebuilding_ || in_change_) return 0;
  unsigned char b[kSuperblockSize];
  super_.encode(b);
  if (!image_.write(fd_, 0, b, kSuperblockSize)) return -1;
  if (file_size_ < kSuperblockSize) file_size_ = kSuperblockSize;
  wrote();
  return 0;
}

int NodeStore::write_superblock_if_changed() {
  if (rebuilding_ || in_change_ || fd_ < 0) return write_superblock();
  unsigned char now[kSuperblockSize];
  super_.encode(now);
  unsigned char held[kSuperblockSize];
  std::size_t got = 0;
  while (got < kSuperblockSize) {
    const ssize_t n = ::pread(fd_, held + got, kSuperblockSize - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == kSuperblockSize && std::memcmp(now, held, kSuperblockSize) == 0) return 0;
  return write_superblock();
}

int NodeStore::begin_change() {
  if (rebuilding_ || in_change_ || fd_ < 0) return -1;
  if (sync() < 0) return -1;
  in_change_ = true;
  changed_.clear();
  saved_super_ = super_;
  saved_file_size_ = file_size_;
  journal_written_ = false;
  applying_ = false;
  note_.clear();
  return 0;
}

int NodeStore::prepare_change() {
  if (!in_change_ || applying_) return -1;
  unsigned char now[kSuperblockSize];
  unsigned char before[kSuperblockSize];
  super_.encode(now);
  saved_super_.encode(before);
  if (changed_.empty() && std::memcmp(now, before, kSuperblockSize) == 0) return 0;
  JournalImage image;
  image.note = note_;
  image.file_size = saved_file_size_;
  std::memcpy(image.superblock, before, kSuperblockSize);
  for (const BTreeNode& node : changed_) {
    const std::uint32_t n = node.self();
    // A node added by the change has nothing to save: cutting the file
    // back removes it.
    if (n >= saved_super_.next_free || node_offset(n) + kNodeSize > saved_file_size_) continue;
    JournalImage::SavedNode saved{n, BTreeNode()};
    if (!pread_exact(fd_, saved.bytes.data(), kNodeSize, node_offset(n))) return -1;
    image.nodes.push_back(saved);
  }
  if (!write_journal(journal_name(path_), image)) return -1;
  journal_written_ = true;
  return 0;
}

int NodeStore::apply_change() {
  if (!in_change_ || applying_) return -1;
  if (!journal_written_) return 0;  // Nothing changed.
  applying_ = true;
  bool ok = true;
  for (BTreeNode& node : changed_) {
    const std::uint32_t n = node.self();
    BTreeNode& slot = cache_[n % kCacheSlots];
    if (slot.self() == n) slot.set_self(kEmptySlot);
    if (!image_.write(fd_, node_offset(n), node.data(), kNodeSize)) {
      ok = false;
      break;
    }
    slot = node;
  }
  unsigned char b[kSuperblockSize];
  super_.encode(b);
  ok = ok && image_.write(fd_, 0, b, kSuperblockSize) && sync_descriptor(fd_);
  wrote();
  if (!ok) {
    roll_back();
    return -1;
  }
  return 0;
}

int NodeStore::roll_back() {
  int rc = 0;
  JournalImage image;
  if (journal_written_ && applying_) {
    // What reached the file is unknown: it is put back from the journal.
    if (!read_journal(journal_name(path_), image) || !restore_journal(fd_, image)) rc = -1;
  }
  if (journal_written_ && rc == 0 && !remove_journal(journal_name(path_))) rc = -1;
  note_file_write();
  clear_cache();
  image_.drop();
  in_change_ = false;
  changed_.clear();
  super_ = saved_super_;
  file_size_ = saved_file_size_;
  journal_written_ = false;
  applying_ = false;
  seen_generation_ = file_write_generation();
  return rc;
}

int NodeStore::end_change() {
  if (!in_change_) return -1;
  const bool written = journal_written_;
  in_change_ = false;
  changed_.clear();
  journal_written_ = false;
  applying_ = false;
  if (written && !remove_journal(journal_name(path_))) return -1;
  return 0;
}

void NodeStore::cancel_change() {
  if (in_change_) roll_back();
}

void NodeStore::begin_rebuild(std::uint32_t node_limit) {
  image_.drop();
  node_limit_ = node_limit;
  rebuilding_ = true;
}

bool NodeStore::grow_memory(std::uint32_t n) {
  if (n >= node_limit_ || memory_) return false;
  const std::size_t bytes = std::size_t{node_limit_} * sizeof(BTreeNode);
  void* space = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  // Large pages: a million nodes take a few dozen page faults, not 15,000.
  ::madvise(space, bytes, MADV_HUGEPAGE);
#endif
  // Zero-filled pages are valid node images (BTreeNode is trivially
  // copyable and has no invariant beyond its bytes).
  memory_ = static_cast<BTreeNode*>(space);
  capacity_ = node_limit_;
  return true;
}

void NodeStore::reserve_node(std::uint32_t n) {
  const std::uint64_t end = node_offset(n) + kNodeSize;
  if (end > file_size_) file_size_ = end;
}

int NodeStore::write_nodes(std::uint32_t first, std::uint32_t count, const NodeEncoder& encode) {
  // Each worker encodes a run into a buffer small enough to stay in its
  // cache until the write copies it out, and writes it at its place.
  constexpr std::uint32_t kRunNodes = 1u << 14;
  note_file_write();
  image_.drop();
  std::atomic<bool> failed{false};
  for_slices(count, std::size_t{kRunNodes} * 4, [&](std::size_t from, std::size_t to) {
    auto run = try_make_array<unsigned char>(std::size_t{kRunNodes} * kNodeSize);
    if (!run) {
      failed = true;
      return;
    }
    for (std::size_t at = from; at < to && !failed; at += kRunNodes) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kRunNodes, to - at));
      const std::uint32_t node = first + static_cast<std::uint32_t>(at);
      encode(node, n, run.get());
      if (!pwrite_all(fd_, run.get(), std::size_t{n} * kNodeSize, node_offset(node)))
        failed = true;
      else  // The file is flushed when complete: its disk writes start now.
        start_writeback(fd_, node_offset(node), std::size_t{n} * kNodeSize);
    }
  });
  return failed ? -1 : 0;
}

void NodeStore::abandon_rebuild() {
  rebuilding_ = false;
  release_memory();
}

void NodeStore::release_memory() {
  if (memory_) ::munmap(static_cast<void*>(memory_), std::size_t{capacity_} * sizeof(BTreeNode));
  memory_ = nullptr;
  capacity_ = 0;
  built_ = 1;
}

// Node 0's place is left unwritten, as node-by-node insertion leaves it.
int NodeStore::finish_rebuild() {
  if (!rebuilding_) return 0;
  rebuilding_ = false;
  int rc = 0;
  // Nodes 1 .. built - 1 are in memory; a node numbered but not stored yet
  // (the one whose store ends the rebuild) follows node by node.
  for (std::uint32_t first = 1; first < built_ && rc == 0; first += kFlushChunkNodes) {
    std::uint32_t count = built_ - first;
    if (count > kFlushChunkNodes) count = kFlushChunkNodes;
    static_assert(sizeof(BTreeNode) == kNodeSize, "node images lie packed in memory as in the file");
    if (!image_.write(fd_, node_offset(first), memory_[first].data(), std::size_t{count} * kNodeSize)) rc = -1;
  }
  release_memory();
  // What reached the file after a failure is unknown; the cache stays empty
  // and the superblock copy is the file's last known one at best.
  if (rc == 0) rc = write_superblock();
  return rc < 0 ? -1 : 0;
}

}  // namespace tally
