// The deferred form of a from-scratch rebuild. The only thing a rebuild
// computes is the tree's shape, and the shape depends only on how the keys
// compare. So the keys are collected as they come and sorted once, equal
// keys in the order they came: each entry's place in that order (its
// position) then compares exactly as the key does in an insertion, where an
// equal key goes to the right of the entries before it. The height-balanced
// insertion is run on compact nodes that stand at their positions in memory
// and compare positions instead of strings; the 60-byte nodes are encoded
// once at the end, byte for byte those that inserting the keys one at a
// time gives.
//
// Each insertion finds its place without a descent: the new leaf's parent
// is its nearest neighbour in key order among the entries already in (the
// one of the two whose link toward it is free). Both neighbours of every
// position are found before the first insertion, on every core, from the
// node numbers in key order alone (the nearest smaller number on either
// side), which also tells the insertions ahead which nodes to fetch. The
// balance is then mended bottom-up along parent links, which ends at the
// same node and makes the same rotation as the top-down insertion the
// node-by-node path runs (btree.cpp's insert_key): both stop at the
// deepest node of the path that leaned before.
//
// Memory: 49 bytes an entry (24 for its Entry, 4 for its record, 1 for its
// flag, 4 for its position, 16 for its shape node), 20 more once a key is
// longer than 20 bytes; the room reserve() makes is for the entries
// expected (the positions' too), and the shape's for as many.
//
// Internal to btree/ (btree.cpp drives it through begin_rebuild,
// insert_key, delete_node and finish_rebuild).
#ifndef TALLY_BTREE_RANK_REBUILD_H_
#define TALLY_BTREE_RANK_REBUILD_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "btree/btree.h"
#include "btree/bulk_array.h"

namespace tally {

class RankRebuild {
 public:
  // Positions live in 30 bits.
  static constexpr std::uint32_t kMaxNodes = (1u << 30) - 1;

  RankRebuild();
  ~RankRebuild();
  RankRebuild(const RankRebuild&) = delete;
  RankRebuild& operator=(const RankRebuild&) = delete;

  // Makes room for `keys` more entries at once, so that collecting them
  // copies nothing; a hint (false when the memory is not there, and then
  // the entries still go in one by one). For many keys the shape's memory
  // is mapped too, and first touched on a thread of its own while they
  // are collected.
  bool reserve(std::uint32_t keys);
  // Collects node count() + 1: `key` is the stored form (at most 39
  // characters, no NUL). False when memory ran out (nothing is added).
  bool add(std::string_view key, std::uint32_t record);
  // Makes room for nodes count() + 1 .. count() + `keys` at once, which
  // set() then fills; none of their keys is longer than `longest_key`.
  // False when memory ran out (nothing is added).
  bool add_run(std::uint32_t keys, std::size_t longest_key);
  // Node n of a run add_run made: as add() makes it. Each node is set
  // once, from any thread, all of them before anything else is called.
  void set(std::uint32_t n, std::string_view key, std::uint32_t record);
  // Flags node n (1 <= n <= count()) deleted.
  void set_deleted(std::uint32_t n) { deleted_[n] = 1; }
  bool deleted(std::uint32_t n) const { return deleted_[n] != 0; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }

  // Sorts the keys and builds the shape of inserting nodes 1..count() in
  // order. False when memory ran out; the entries are then as collected.
  // REQUIRES: count() >= 1, and build() not yet done.
  // Shows its progress as `what` (ProgressTask). With `may_stop`, a cancel
  // heard meanwhile stops it: false, with stopped() true, and the entries
  // are then of no further use.
  bool build(std::string_view what = "Building index", bool may_stop = false);
  // Did build() stop on a cancel?
  bool stopped() const { return stopped_; }
  // After build(): the root, and node n (1 <= n <= count()) as the file
  // holds it.
  std::uint32_t root() const { return node_at(root_); }
  void encode(std::uint32_t n, BTreeNode& out) const;
  // Node n's key and record alone, as insert_key makes a new node (before,
  // after or without build()).
  void encode_entry(std::uint32_t n, BTreeNode& out) const;

  // Encodes nodes first .. first + count - 1 into `out`, packed as in the
  // file (count * kNodeSize bytes). After build(); only reads, so runs may
  // be encoded on several threads at once.
  void encode_run(std::uint32_t first, std::uint32_t count, unsigned char* out) const;

  // The first 20 key bytes as big-endian numbers, so that they compare as
  // the bytes do (zero-padded: a key has no NUL, so one that ends sooner
  // sorts first, as strcmp has it), and the node the key is of.
  struct Entry {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t tail;
    std::uint32_t node;
  };
  // Key bytes 20 .. 38 of a key longer than 20, zero-padded.
  using Tail = std::array<unsigned char, 20>;

 private:
  // A node of the shape, at its position p (1 .. count()); 0 is none.
  struct Shape {
    std::uint32_t child[2];  // Left, right.
    std::uint32_t parent;
    std::int32_t balance;  // -1, 0 (level) or +1.
  };

  // Node n's entry, by position once sorted.
  const Entry& entry(std::uint32_t n) const { return sorted_ ? entries_[position_[n] - 1] : entries_[n - 1]; }
  std::uint32_t node_at(std::uint32_t p) const { return p == 0 ? 0 : entries_[p - 1].node; }
  void encode_at(std::uint32_t n, unsigned char* out) const;
  void sort_entries();
  void find_neighbours();
  void insert(std::uint32_t q);
  void rotate(std::uint32_t s, std::uint32_t r, int a);

  BulkArray<Entry> entries_;  // Node n at n - 1 until sorted, then in key order.
  std::vector<Tail> tails_;   // Node n's at n - 1, once a key is longer than 20.
  bool long_keys_ = false;
  BulkArray<std::uint32_t> records_;  // Node n's at n (0 at 0).
  BulkArray<unsigned char> deleted_;   // Node n's at n (0 at 0).
  bool collecting_ = true;             // Until the first failed add.
  bool sorted_ = false;
  BulkArray<std::uint32_t> position_;  // Node n's position, once sorted.

  // The shape, in memory of its own backed by large pages where the system
  // has them: the insertions reach all over it, and small pages would cost
  // a TLB miss a step.
  struct Unmap {
    std::size_t bytes;
    void operator()(Shape* p) const;
  };
  std::unique_ptr<Shape[], Unmap> shape_{nullptr, Unmap{0}};
  static std::unique_ptr<Shape[], Unmap> map_shape(std::size_t nodes);
  // The shape's memory for room_nodes_ nodes, mapped by reserve() and
  // touched by toucher_ until build() takes it (or stops the thread).
  std::unique_ptr<Shape[], Unmap> room_{nullptr, Unmap{0}};
  std::size_t room_nodes_ = 0;
  std::thread toucher_;
  std::atomic<bool> stop_touching_{false};
  void stop_toucher();
  std::uint32_t root_ = 0;  // A position.
  bool stopped_ = false;
};

}  // namespace tally

#endif  // TALLY_BTREE_RANK_REBUILD_H_
