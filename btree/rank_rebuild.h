// The deferred form of a from-scratch rebuild. The only thing a rebuild
// computes is the tree's shape, and the shape depends only on how the keys
// compare. So the keys are collected as they come, sorted once to give each
// its rank (equal keys equal ranks), and the height-balanced insertion is
// then run on compact nodes (rank, links and balance in 12 bytes) that
// compare small integers instead of 40-byte strings. The 60-byte nodes are
// encoded once at the end, byte for byte those that inserting the keys one
// at a time gives: the same insertion, descent, retilt and rotation, with
// "lower rank" in place of "lower key".
//
// Internal to btree/ (btree.cpp drives it through begin_rebuild,
// insert_key, delete_node and finish_rebuild).
#ifndef TALLY_BTREE_RANK_REBUILD_H_
#define TALLY_BTREE_RANK_REBUILD_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "btree/btree.h"

namespace tally {

class RankRebuild {
 public:
  // Ranks live in 30 bits of a compact node (two hold the balance).
  static constexpr std::uint32_t kMaxNodes = (1u << 30) - 1;

  RankRebuild() = default;
  RankRebuild(const RankRebuild&) = delete;
  RankRebuild& operator=(const RankRebuild&) = delete;

  // Collects node count() + 1: `key` is the stored form (at most 39
  // characters, no NUL). False when memory ran out (nothing is added).
  bool add(std::string_view key, std::uint32_t record);
  // Flags node n (1 <= n <= count()) deleted.
  void set_deleted(std::uint32_t n) { deleted_[n] = 1; }
  bool deleted(std::uint32_t n) const { return deleted_[n] != 0; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(records_.size() - 1); }

  // Ranks the keys and builds the shape of inserting nodes 1..count() in
  // order. False when memory ran out. REQUIRES: count() >= 1.
  // Shows its progress as "Building index" (ProgressTask).
  bool build();
  // After build(): the root, and node n (1 <= n <= count()) as the file
  // holds it.
  std::uint32_t root() const { return root_; }
  void encode(std::uint32_t n, BTreeNode& out) const;
  // Node n's key and record alone, as insert_key makes a new node (before
  // or without build()).
  void encode_entry(std::uint32_t n, BTreeNode& out) const;

  // Encodes nodes first .. first + count - 1 into `out`, packed as in the
  // file (count * kNodeSize bytes).
  void encode_run(std::uint32_t first, std::uint32_t count, unsigned char* out) const;

 private:
  // rank << 2 | (balance + 1), then the links.
  struct Compact {
    std::uint32_t rank_balance;
    std::uint32_t left;
    std::uint32_t right;
  };

  std::string_view key(std::uint32_t n) const {
    return std::string_view(keys_.data() + offsets_[n], offsets_[n + 1] - offsets_[n]);
  }
  bool rank_keys();
  void insert(std::uint32_t q);

  // Node n's key is keys_[offsets_[n] .. offsets_[n + 1]); index 0 unused.
  std::vector<char> keys_;
  std::vector<std::uint64_t> offsets_{0, 0};
  std::vector<std::uint32_t> records_{0};
  std::vector<unsigned char> deleted_{0};
  std::vector<std::uint32_t> ranks_;  // Node n's rank, until build() is done.
  // Compact nodes 1..count() (index 0 unused), in memory of their own
  // backed by large pages where the system has them: the descents of the
  // build jump all over it, and small pages would cost a TLB miss a level.
  struct Unmap {
    std::size_t bytes;
    void operator()(Compact* p) const;
  };
  std::unique_ptr<Compact[], Unmap> nodes_{nullptr, Unmap{0}};
  std::uint32_t root_ = 0;
};

}  // namespace tally

#endif  // TALLY_BTREE_RANK_REBUILD_H_
