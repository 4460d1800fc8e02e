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
// holds the only copy of its tree until it is written.
#ifndef TALLY_BTREE_NODE_STORE_H_
#define TALLY_BTREE_NODE_STORE_H_

#include <cstdint>
#include <memory>
#include <string>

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
  enum class Opened { kOk, kFailed, kBadMagic };

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();

  // Opens the file and reads its superblock; a 0-byte file gets the empty
  // superblock written. kBadMagic: wrong magic number or version.
  Opened open(const std::string& path, int flags, int mode);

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
  // The 60 bytes at node n's place, checking only that they are all there.
  int read_raw(std::uint32_t n, BTreeNode& out);
  // Sets node's `self` to n and writes it (during a rebuild, into memory).
  // A failed write leaves no copy claiming the new bytes. 0 / -1.
  int store(std::uint32_t n, BTreeNode& node);
  // Writes the superblock copy (during a rebuild: nothing). 0 / -1.
  int write_superblock();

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
  // During a rebuild: writes `count` encoded nodes from node `first` on
  // (count * kNodeSize bytes, packed as in the file). 0 / -1.
  int write_nodes(std::uint32_t first, std::uint32_t count, const unsigned char* bytes);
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

  int fd_ = -1;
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
};

}  // namespace tally

#endif  // TALLY_BTREE_NODE_STORE_H_
