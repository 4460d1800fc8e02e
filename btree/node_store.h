// The index engine's storage: where the superblock and the 60-byte nodes
// of one open index file are read and written. Internal to btree/; the
// tree algorithms (btree.cpp) see nodes only through it.
//
// A NodeStore owns the file descriptor and three copies of node bytes:
//   - the node cache, direct-mapped by node number and write-through, so
//     that the upper levels of a big tree stay in memory and a descent
//     costs few system calls;
//   - the file image of a long walk (FileImage), kept true by the store's
//     own writes and dropped by any other write of the program;
//   - during a rebuild, the rebuild memory: the whole tree being built,
//     written out at once by finish_rebuild.
// None ever holds bytes the file lacks, except the rebuild memory, which
// holds the only copy of its tree until it is written, and the nodes of a
// change (below), held until the change is written whole.
//
// A change: between begin_change and end_change (or cancel_change) every
// node stored and the superblock stay in memory (the change's nodes, which
// loads see first), so that any number of operations on the tree become
// one all-or-nothing change of the file. prepare_change saves what the
// change will overwrite in the journal beside the index (btree/journal.h),
// apply_change writes the change, end_change removes the journal. Opening
// the file for writing rolls back a journal left behind.
#ifndef TALLY_BTREE_NODE_STORE_H_
#define TALLY_BTREE_NODE_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "support/positioned_io.h"

namespace tally {

// The superblock's fields (layout in btree.h).
struct Superblock {
  std::uint16_t magic = kBTreeMagic;
  std::uint16_t version = kBTreeVersion;
  std::uint32_t next_free = 1;
  std::uint32_t root = 0;
  std::uint32_t live_count = 0;

  void encode(unsigned char* bytes) const;
  void decode(const unsigned char* bytes);
};

constexpr std::uint64_t node_offset(std::uint32_t n) { return kSuperblockSize + std::uint64_t{kNodeSize} * n; }

// True when the node read for number n may be used: its `self` is n, its
// key has a NUL and its balance is -1, 0 or +1.
bool node_sound(const BTreeNode& node, std::uint32_t n);

class NodeStore {
 public:
  enum class Opened { kOk, kFailed, kBadMagic, kBadJournal };

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();

  // Opens the file and reads its superblock; a 0-byte file gets the empty
  // superblock written when `flags` create, else is kBadMagic as a wrong
  // magic number or version is. Opened for writing with `roll_back`, a
  // journal left beside it is rolled back first, when it fits the file
  // (else kBadJournal, and both are left as they are).
  Opened open(const std::string& path, int flags, int mode, bool roll_back = true);

  // The in-memory copy of the superblock; the tree algorithms change it and
  // write it with write_superblock.
  Superblock& super() { return super_; }
  const Superblock& super() const { return super_; }
  // The file's size as last seen (during a rebuild, as it will be).
  std::uint64_t file_size() const { return file_size_; }

  // Called as every operation starts: when anything in the program wrote a
  // table or index file since the store last looked, the cache, the image
  // and the superblock copy are read afresh. A rebuild is left alone.
  int sync();

  // Node n (1 <= n < next_free) validated by node_sound, copied into `out`.
  // 0 / -1.
  int load(std::uint32_t n, BTreeNode& out);
  // Node n where it is kept (the rebuild memory or a cache slot), without a
  // copy; nullptr on failure. Valid until the next load, peek or store.
  const BTreeNode* peek(std::uint32_t n);
  // A hint that node n will be loaded soon: starts bringing it into the
  // processor's cache when the file is mapped. Changes nothing.
  void prefetch(std::uint32_t n) {
    if (n != 0 && !rebuilding_) {
      image_.prefetch(node_offset(n));
      image_.prefetch(node_offset(n) + kNodeSize - 1);  // A node may span two lines.
    }
  }
  // Loads from several threads at once (a walk in key order on every
  // core): prepare_shared_loads, on the owner's thread, maps the file (the
  // image) and answers false during a rebuild or a change, whose nodes are
  // in memory only; load_shared may then run on any thread until the
  // owner's thread uses the store again. load_shared validates node n as
  // load does, bypassing the cache (which it leaves alone). 0 / -1.
  bool prepare_shared_loads();
  // prefetch() for the threads of load_shared.
  void prefetch_shared(std::uint32_t n) const {
    if (n != 0) {
      image_.prefetch(node_offset(n));
      image_.prefetch(node_offset(n) + kNodeSize - 1);
    }
  }
  int load_shared(std::uint32_t n, BTreeNode& out) const;
  // The 60 bytes at node n's place, checking only that they are all there.
  int read_raw(std::uint32_t n, BTreeNode& out);
  // Sets node's `self` to n and writes it (during a rebuild, into memory).
  // A failed write leaves no copy claiming the new bytes. 0 / -1.
  int store(std::uint32_t n, BTreeNode& node);
  // Writes the superblock copy (during a rebuild or a change: nothing). 0 /
  // -1.
  int write_superblock();
  // The same, but nothing is written when the file already holds these
  // very bytes: closing a file that was only read leaves it, and its time,
  // as it was (a table's indices are trusted by their file times). 0 / -1.
  int write_superblock_if_changed();

  // The change protocol above. begin_change: 0, or -1 during a rebuild or
  // another change, or when the file cannot be read afresh. prepare_change:
  // writes and flushes the journal (nothing when the change changed
  // nothing); -1 when it could not, and the file is untouched.
  // apply_change: writes the change and flushes the file; -1 when a write
  // failed, and the file has been rolled back from the journal.
  // end_change: removes the journal and ends the change; -1 when it could
  // not be removed (the change stays; the next open for writing would undo
  // it). cancel_change: ends the change leaving the file as it was before
  // it (rolling back what apply_change wrote, if it ran).
  int begin_change();
  int prepare_change();
  int apply_change();
  int end_change();
  void cancel_change();
  // The note prepare_change writes into the journal.
  void set_change_note(std::string note) { note_ = std::move(note); }
  bool in_change() const { return in_change_; }
  // Whether open() rolled back a journal left by a change cut short.
  bool recovered() const { return recovered_; }

  bool rebuilding() const { return rebuilding_; }
  // Starts a rebuild keeping at most `node_limit` nodes in memory; beyond
  // it (or without memory) the rebuild writes what it has and goes on node
  // by node. REQUIRES: the tree never held a key.
  void begin_rebuild(std::uint32_t node_limit);
  // Writes the nodes in memory and the superblock, and ends the rebuild.
  // 0 when no rebuild runs; -1 when a write failed.
  int finish_rebuild();
  // During a rebuild: node n is numbered and will be written (file_size
  // then counts it).
  void reserve_node(std::uint32_t n);
  // During a rebuild: writes nodes first .. first + count - 1, which
  // encode(from, n, out) lays out packed as in the file (n * kNodeSize
  // bytes) for nodes from .. from + n - 1. The runs are encoded and written
  // on all cores at once, so `encode` must only read what it shares.
  // 0 / -1 (some of the nodes may then be written).
  using NodeEncoder = std::function<void(std::uint32_t from, std::uint32_t n, unsigned char* out)>;
  int write_nodes(std::uint32_t first, std::uint32_t count, const NodeEncoder& encode);
  // Ends a rebuild whose nodes could not all be written, without writing
  // the superblock: the file keeps the empty tree it had.
  void abandon_rebuild();

 private:
  bool grow_memory(std::uint32_t n);
  void release_memory();
  void clear_cache();
  // Node n as the file holds it: from the image of a long walk, or read.
  bool read_from_file(std::uint32_t n, BTreeNode& out);
  // Counts a write of this file: other handles on it read it afresh.
  void wrote();
  // The change's copy of node n, or nullptr.
  BTreeNode* changed(std::uint32_t n);
  // Rolls the file back from journal_ and forgets the change. 0 / -1.
  int roll_back();

  int fd_ = -1;
  std::string path_;
  Superblock super_;
  std::uint64_t file_size_ = 0;
  std::unique_ptr<BTreeNode[]> cache_;
  // The program-wide write count when this store last knew its cache and
  // superblock copy to be what the file holds.
  std::uint64_t seen_generation_ = 0;
  FileImage image_;

  // During a rebuild: node n at memory_[n] for 1 <= n < built_, room for
  // capacity_ nodes. The memory is one reservation of address space for the
  // rebuild node limit, of which only the pages used are ever backed, so it
  // never moves or needs copying as the tree grows.
  bool rebuilding_ = false;
  std::uint32_t node_limit_ = kDefaultRebuildNodeLimit;
  BTreeNode* memory_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t built_ = 1;

  bool in_change_ = false;
  std::vector<BTreeNode> changed_;  // The change's nodes, each with its number.
  Superblock saved_super_;          // The superblock before the change.
  std::uint64_t saved_file_size_ = 0;
  bool journal_written_ = false;
  bool applying_ = false;  // Has apply_change begun writing?
  bool recovered_ = false;
  std::string note_;
};

}  // namespace tally

#endif  // TALLY_BTREE_NODE_STORE_H_
