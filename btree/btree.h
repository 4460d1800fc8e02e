// The index engine: one index file holding keyed entries (a key of up to 39
// characters and a 32-bit record number) as a height-balanced binary search
// tree whose nodes live in the file. It knows nothing of tables or
// expressions; IndexFile builds the table's indices on it.
//
// Index file. All integers little-endian and unsigned, except the balance.
//
// Superblock, offset 0, 16 bytes:
//   offset  size  field           meaning
//   0       2     magic           0x2251
//   2       2     format_version  7
//   4       4     next_free       number the next new node gets; 1 when empty
//   8       4     root            root node; 0 while no key was ever stored
//   12      4     live_count      entries not deleted
//
// Node n (n >= 1) at offset 16 + 60 * n, 60 bytes. Node number 0 means "no
// node"; the 60 bytes at offset 16 (its place) are never written, so node 1
// starts at offset 76.
//   offset  size  field    meaning
//   0       4     self     the node's own number, set on every write
//   4       4     record   record number stored with the key
//   8       4     left     left child (keys that compare lower), 0 if none
//   12      4     right    right child (keys equal or higher), 0 if none
//   16      40    key      NUL-terminated, at most 39 characters; byte 39 is 0
//   56      2     deleted  1 when the entry was deleted, else 0
//   58      2     balance  signed: height(right) - height(left), -1, 0 or +1
//
// Keys compare byte by byte as unsigned characters (letter case counts). An
// equal key goes into the right subtree, so equal keys keep their insertion
// order in an in-order walk. Nodes are numbered in order of creation and
// never reused or removed: deleting only sets the flag, and the file only
// grows. The shape after any sequence of insertions is exactly that of the
// classic height-balanced insertion (one descent remembering the deepest
// unbalanced node, then at most one single or double rotation), so files
// written by any copy of the program are byte for byte alike.
//
// Every node and the superblock are written as soon as they change, with
// positioned unbuffered I/O (within a change, see begin_change, when the
// change is applied). Nodes read are kept in a write-through cache
// that never holds data the file lacks. Nothing read from the file is
// trusted: a node number at or beyond next_free, a node shorter than 60
// bytes, a node whose `self` is not its number, a key with no NUL, a balance
// outside -1..+1 or a path longer than any sound tree can have all make the
// operation answer kFailed, never a crash or a hang.
//
// Results: every operation answers a TreeResult the caller holds (the
// engine keeps no code of its last failure): kOk, kFailed (an incomplete
// read or write, or damaged data) or one of the named failures below, and
// where stated kNotFound or kEnd. The engine reports nothing through the
// ErrorSink; the index-file layer words the messages.
//
// A walk in one direction (first_node or last_node, or any positioning,
// then next_node or prev_node steps) returns at most as many entries as the
// superblock counts live (and one more for each key inserted meanwhile),
// and never more than there are nodes (below next_free, in the file): a
// file whose nodes share children, which would walk its shared subtrees
// over and over, ends the walk there with kTreeDamaged.
//
// Traversals keep their path in two bounded history stacks (no parent
// links). insert_key and delete_node leave the stacks alone, so a traversal
// continued after an insertion still follows its old path. A stack that
// would grow beyond 29 entries (a tree of about 3.5 million nodes or more,
// or a damaged file with a cycle) ends the operation with kStackOverflow.
#ifndef TALLY_BTREE_BTREE_H_
#define TALLY_BTREE_BTREE_H_

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/little_endian.h"

namespace tally {

inline constexpr std::uint16_t kBTreeMagic = 0x2251;
inline constexpr std::uint16_t kBTreeVersion = 7;
inline constexpr std::size_t kSuperblockSize = 16;
inline constexpr std::size_t kNodeSize = 60;
inline constexpr std::size_t kKeyFieldSize = 40;
inline constexpr std::size_t kMaxKeyLength = kKeyFieldSize - 1;  // The NUL.

// Open flags and permission for open_tree. kTreeCreateFlags creates a missing
// file and gives a 0-byte file a fresh superblock; kTreeOpenFlags takes a
// 0-byte file for what it is, an index without a header (kBadMagic), never
// for an empty one. (POSIX has no text mode, so "binary" needs no flag.)
inline constexpr int kTreeCreateFlags = O_RDWR | O_CREAT;
inline constexpr int kTreeOpenFlags = O_RDWR;
inline constexpr int kTreeCreateMode = 0600;  // Owner read and write.

// What an operation of the engine answers.
enum class TreeResult {
  kOk,             // Done; for a search, the entry was found.
  kNotFound,       // find_key, find_entry: no such live entry.
  kEnd,            // first_node .. prev_node: no (further) live entry.
  kFailed,         // An incomplete read or write, or damaged data.
  kBadMagic,       // open_tree: a wrong magic number or version.
  kStackOverflow,  // A path longer than the history stacks hold.
  kDeleteNodeZero,  // delete_node(0).
  kBadJournal,      // open_tree: a journal to roll back that does not fit.
  kTreeDamaged      // A walk past the live count (nodes sharing children).
};

// What an open for writing does with a journal left beside the index
// (btree/journal.h): roll the change back, or leave it for a later open
// (a command that only reads; the file is then read as it is).
enum class JournalAction { kRollBack, kLeave };

// Whether `r` is a failure (kFailed or a named one).
inline bool tree_failed(TreeResult r) { return r >= TreeResult::kFailed; }

// The text of a named failure ("Bad index magic number", "History stack
// overflow", "Cannot delete node zero", "Journal does not fit its index",
// "index damaged: Reindex repairs it"); "No btree error" for any other
// result.
const char* btree_error_text(TreeResult result);

// One node image: the 60 bytes exactly as they lie in the file, read through
// accessors that assemble the little-endian fields byte by byte.
class BTreeNode {
 public:
  BTreeNode() { clear(); }

  void clear() { bytes_.fill(0); }

  std::uint32_t self() const { return get32(0); }
  std::uint32_t record() const { return get32(4); }
  std::uint32_t left() const { return get32(8); }
  std::uint32_t right() const { return get32(12); }
  // The key up to its NUL, never more than kMaxKeyLength characters. Valid
  // while the node is unchanged.
  std::string_view key() const;
  bool deleted() const { return get16(56) != 0; }
  std::uint16_t deleted_field() const { return get16(56); }
  int balance() const { return static_cast<std::int16_t>(get16(58)); }

  void set_self(std::uint32_t n) { put32(0, n); }
  void set_record(std::uint32_t r) { put32(4, r); }
  void set_left(std::uint32_t n) { put32(8, n); }
  void set_right(std::uint32_t n) { put32(12, n); }
  // Stores at most kMaxKeyLength characters and zero-fills the rest of the
  // field.
  void set_key(std::string_view key);
  void set_deleted(bool on) { put16(56, on ? 1 : 0); }
  void set_balance(int b) { put16(58, static_cast<std::uint16_t>(static_cast<std::int16_t>(b))); }

  // link(-1) is left, link(+1) is right.
  std::uint32_t link(int side) const { return side < 0 ? left() : right(); }
  void set_link(int side, std::uint32_t n) { side < 0 ? set_left(n) : set_right(n); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::uint32_t get32(std::size_t at) const { return get_le32(bytes_.data() + at); }
  std::uint16_t get16(std::size_t at) const { return get_le16(bytes_.data() + at); }
  void put32(std::size_t at, std::uint32_t v) { put_le32(bytes_.data() + at, v); }
  void put16(std::size_t at, std::uint16_t v) { put_le16(bytes_.data() + at, v); }

  std::array<unsigned char, kNodeSize> bytes_;
};

// An open index file. Its state (file, superblock copy, history stacks, node
// cache) is private to the engine (btree_internal.h).
class BTree;
struct BTreeCloser {
  // Writes out a rebuild still in memory, closes the file and frees the
  // tree; every other change is already on disk. close_tree is the checked
  // way to close.
  void operator()(BTree* tree) const;
};
using BTreePtr = std::unique_ptr<BTree, BTreeCloser>;

// Opens (flags kTreeCreateFlags or kTreeOpenFlags, or O_RDONLY to only read)
// the index file at `path`. With kTreeCreateFlags a 0-byte file gets the
// superblock 51 22 07 00 01 00 00 00 00 00 00 00 00 00 00 00 written.
// Answers nullptr when the file cannot be opened, is shorter than 16 bytes
// (0 bytes without O_CREAT), cannot be read or initialised, or has a wrong
// magic number or version, or when its journal is to be rolled back
// (`journal`, for an open for writing) but does not fit the file (the
// journal and the file are then left as they are); the file is then closed
// again, and `why` (when given) gets kBadMagic, kBadJournal, else kFailed
// (kOk on success). Opened read-only, a journal is never acted on.
BTreePtr open_tree(const std::string& path, int flags, int mode = kTreeCreateMode, TreeResult* why = nullptr,
                   JournalAction journal = JournalAction::kRollBack);

// Writes the superblock (finishing a rebuild first, if one is running),
// closes the file and frees the tree. Answers kOk, or kFailed when a write
// failed (the tree is freed in any case).
TreeResult close_tree(BTreePtr tree);

// Adds an entry; the key is cut to kMaxKeyLength characters. kOk / a
// failure.
TreeResult insert_key(BTree& tree, std::string_view key, std::uint32_t record);

// Flags node n deleted and lowers live_count; the tree's shape never changes.
// n = 0: kDeleteNodeZero. A node already deleted stays as it is (kOk), so
// that live_count keeps counting the live entries. kOk / a failure.
TreeResult delete_node(BTree& tree, std::uint32_t n);

// Searches a key (cut to kMaxKeyLength characters). kOk: position and node
// are a live entry with that key. kNotFound: position and node are the live
// entry nearest to where the search ended (position 0 and a zeroed node for
// an empty tree). Otherwise a failure.
TreeResult find_key(BTree& tree, std::string_view key, std::uint32_t& position, BTreeNode& node);

// Searches the live entry of `key` (cut as find_key cuts it) and `record`
// by one descent that orders equal keys by their records, as a run of equal
// keys inserted in record order is (a rebuilt index's runs are). kOk:
// position and node are that entry, the history stacks its path.
// kNotFound: the descent did not meet it (it may still be in a run out of
// record order: walk the run); position and node are unchanged. Otherwise
// a failure.
TreeResult find_entry(BTree& tree, std::string_view key, std::uint32_t record, std::uint32_t& position, BTreeNode& node);

// The lowest / highest live entry. kOk; kEnd when there is no live entry
// (for an empty tree with position 0 and a zeroed node; when every entry is
// deleted, on a deleted end of the tree); a failure.
TreeResult first_node(BTree& tree, std::uint32_t& position, BTreeNode& node);
TreeResult last_node(BTree& tree, std::uint32_t& position, BTreeNode& node);

// The next / previous live entry in key order from `position` (position 0
// acts as first_node / last_node), along the path the history stacks hold
// from the last first_node, last_node, find_key or step. The step starts from
// the node at `position` as the file holds it now; `node` is only written.
// kOk; kEnd at the end, leaving position and node on the entry at
// `position`; a failure.
TreeResult next_node(BTree& tree, std::uint32_t& position, BTreeNode& node);
TreeResult prev_node(BTree& tree, std::uint32_t& position, BTreeNode& node);

// Reads node n (1 <= n < next_free) through the cache, validated as every
// engine read is. kOk / a failure.
TreeResult read_node(BTree& tree, std::uint32_t n, BTreeNode& node);

// Reads the 60 bytes at node n's place (1 <= n < next_free) checking only
// that they are all there, for diagnosing a damaged file. kOk / a failure.
TreeResult read_node_raw(BTree& tree, std::uint32_t n, BTreeNode& node);

// The in-memory copy of the superblock (always equal to the file's, except
// during a rebuild).
std::uint32_t tree_next_free(const BTree& tree);
std::uint32_t tree_root(const BTree& tree);
std::uint32_t tree_live_count(const BTree& tree);
// The size of the file in bytes as the engine last saw it (during a rebuild,
// as it will be once the rebuild is written).
std::uint64_t tree_file_size(const BTree& tree);

// A change of the index as one unit: between begin_change and end_change
// every insert_key and delete_node works on nodes held in memory (which
// every other operation sees), and the file is written only by
// apply_change, after prepare_change has saved the bytes the change
// overwrites (superblock and nodes) in the journal beside the index
// (btree/journal.h documents it). The caller runs, for each index of one
// command: begin_change, the operations, then prepare_change for every
// index, apply_change for every index, end_change for every index; and
// cancel_change for every index as soon as anything fails, which leaves
// each file exactly as it was before its begin_change (undoing an
// apply_change that ran). open_tree rolls back a journal left behind by a
// change cut short (tree_recovered then says so).
// Each answers kOk or kFailed: begin_change fails during a rebuild or another
// change; prepare_change when the journal cannot be written (the file is
// untouched); apply_change when a write fails (the file has been rolled
// back); end_change when the journal cannot be removed (the change is in
// the file, but the next open for writing would undo it).
TreeResult begin_change(BTree& tree);
TreeResult prepare_change(BTree& tree);
TreeResult apply_change(BTree& tree);
TreeResult end_change(BTree& tree);
void cancel_change(BTree& tree);
// Between begin_change and prepare_change: words of the caller's that the
// journal keeps (btree/journal.h).
void set_change_note(BTree& tree, std::string note);
bool tree_recovered(const BTree& tree);

// A from-scratch rebuild: on a tree that has never held a key (root 0,
// next_free 1), begin_rebuild makes insert_key only collect the entries,
// and finish_rebuild builds the tree and writes all nodes and the
// superblock at once. The file is then byte for byte what the same
// insertions would have written one by one: the tree's shape depends only
// on how the keys compare, so it is built on their places in key order
// after one sort (btree/rank_rebuild.h), in about 50 bytes per entry (more
// when keys are longer than 20 characters).
// Until then the file holds only the empty superblock, so a rebuild cut
// short leaves an empty index, not a damaged one. Deletions work on the
// collected entries; a traversal or read during the rebuild builds the tree
// in memory at once, and the rebuild goes on there node by node. The
// superblock copy (tree_next_free, tree_live_count) follows every insertion
// and deletion meanwhile. begin_rebuild answers kFailed (and changes
// nothing) on a tree that has held keys; finish_rebuild answers kOk when no
// rebuild runs, kFailed when a write failed.
//
// node_limit is the most nodes the rebuild keeps in memory (the collected
// entries, or 60 bytes each once the tree is built in memory; the address
// space for those is reserved when the rebuild stores its first node). A
// rebuild that grows beyond it, or gets no memory, writes what it has built
// and goes on node by node, with the same bytes in the end. expected_keys,
// when known, makes room for that many entries at once (a hint).
inline constexpr std::uint32_t kDefaultRebuildNodeLimit = 1u << 24;
TreeResult begin_rebuild(BTree& tree, std::uint32_t node_limit = kDefaultRebuildNodeLimit,
                         std::uint32_t expected_keys = 0);
TreeResult finish_rebuild(BTree& tree);
// The same, naming the build for a progress display (`what`, such as
// "Building index code.idc"); a cancel heard while the tree is built
// (progress_cancelled) stops it: the rebuild is then abandoned, the file
// left with its empty superblock, and the answer is kFailed.
TreeResult finish_rebuild(BTree& tree, std::string_view what);
// Many insert_key calls at once, for a rebuild that collects its keys on
// several threads: reserve_keys makes room for the next `count` entries
// (entry i, from 0, is the one the i-th of those calls would add), and
// set_reserved_key gives entry i its key (cut as insert_key cuts it) and
// record, from any thread, each entry once, all of them before the next
// other call on the tree. The file and the tree are then exactly those of
// the insert_key calls. reserve_keys answers false (and changes nothing)
// when the entries must go in by insert_key instead: no rebuild that only
// collects, the node limit within reach, or no memory. `longest_key`
// is the length of the longest of the keys (an upper bound will do).
bool reserve_keys(BTree& tree, std::uint32_t count, std::size_t longest_key);
void set_reserved_key(BTree& tree, std::uint32_t i, std::string_view key, std::uint32_t record);
// Ends a rebuild without building it, for a file about to be discarded:
// the collected entries are dropped, and the file keeps what it holds (the
// empty superblock, or the nodes a rebuild past its node_limit wrote).
void abandon_rebuild(BTree& tree);

}  // namespace tally

#endif  // TALLY_BTREE_BTREE_H_
