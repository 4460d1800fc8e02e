// OrderedWalk: the live entries of an index file in key order, fetched on
// every core a batch at a time, with their records' bytes and, when the
// caller gives a formatter, each entry's text made on the core that fetched
// it.
//
// Each batch is a run of the ranges of the index's key order
// (btree/range_walk.h), at most batch_bytes of entries, records and text
// planned (ranges hold a bounded number of entries whatever the table's
// size), walked by worker_count() tasks, each range into a slot of its own;
// the caller then takes the slots in order. What the slots hold, put
// together, is exactly what one walk with first_node / next_node and one
// read_record per entry would give: the same entries, the same bytes, the
// same text, and the walk's failure where that walk would meet it (the
// entries before it are served first). The number of cores changes only
// the time it takes.
//
// An index being rebuilt or changed, or whose shape the plan cannot split,
// is walked on the caller's thread one entry at a time, into the same slots.
// A thread that cannot be started leaves its share to the caller's thread
// (support/parallel.h). A range whose worker finds no memory is walked
// again on the caller's thread; when that finds none either, the walk ends
// there (the entries before it handed out first) with "Cannot allocate
// memory" (code 12) reported, and failure_reported() says so.
//
// Memory: a batch plans batch_bytes (16 MiB) of record numbers, records,
// keys and text, and its ranges hold at most 4,095 entries each, so what
// the walk holds does not grow with the table (about 15-20 MiB on tables
// of one and ten million records); the mappings of the two files are the
// system's page cache.
//
// Threads: between the start and the end of next_batch the workers read
// the index file and the table file (through Table::read_shared and the
// mapping of each) and run the formatter; nothing else of the program runs
// then, and nothing is reported from a worker. Everything else (reports,
// progress, the caller's use of the slots) happens on the caller's thread.
// With OrderedWalkLimits::run_ahead the workers go on between calls too,
// until the walk ends (kEnd, kFailed, or the walk destroyed): they never
// write a slot the caller may still use, and a range walked again on the
// caller's thread (deeper than planned, or short of memory) is walked
// with the workers held. The ranges are handed out in key order whatever
// order they end in. Memory then: the slots of three batches with
// alternate (two without), reused from range to range, and 4 bytes per
// range of the plan.
//
// The walk borrows the tree and the table, which must outlive it and must
// not be written while a batch is fetched (with run_ahead: until it ends).
#ifndef TALLY_INDEX_ORDERED_WALK_H_
#define TALLY_INDEX_ORDERED_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "btree/range_walk.h"
#include "support/parallel.h"

namespace tally {

class Table;

// Makes each entry's text on the core that fetched it. The walk's tasks
// call it at once, each with its own worker number: it may keep state per
// worker, and must change nothing else that is shared.
class EntryFormatter {
 public:
  virtual ~EntryFormatter() = default;
  // Called on the caller's thread before any format: the workers will be
  // numbered 0 .. workers - 1.
  virtual void begin(unsigned workers) { (void)workers; }
  // Appends the text of the entry with `key` and `record` to `out`; `bytes`
  // is the record as stored (record_length bytes), or nullptr when it
  // could not be read (or no table is read).
  virtual void format(unsigned worker, std::string_view key, std::uint32_t record, const char* bytes,
                      std::string& out) = 0;
  // The walk calls this one: format(), and a byte of the formatter's own
  // meaning that the caller finds in Slot::marks (what became of the
  // entry: a row made, or left to the caller). format()'s text marked 0
  // unless overridden.
  virtual char format_marked(unsigned worker, std::string_view key, std::uint32_t record, const char* bytes,
                             std::string& out) {
    format(worker, key, record, bytes, out);
    return 0;
  }
};

struct OrderedWalkLimits {
  // Bytes of record numbers, records, keys and text planned for one batch.
  std::size_t batch_bytes = std::size_t{1} << 24;
  // Bytes of text planned per entry when a formatter is given.
  std::size_t text_bytes = 64;
  // Two sets of slots used by turns: the slots of a batch stay valid until
  // the call after next, so that the caller can still use one batch (write
  // its text) while the next is fetched. Twice the memory.
  bool alternate = false;
  // Workers that run ahead: between calls, while the caller uses a batch,
  // they go on walking the ranges of the next one, each taking the next
  // range not started as soon as it has finished one, so that a worker
  // held up (preempted on a busy machine) delays only its own range rather
  // than every batch. Their ranges are kept in a ring of slots that holds
  // the batches the caller may still use and one more; the caller's
  // thread walks a range of the batch it waits for itself when none has
  // taken it. The caller must then change nothing the workers read (the
  // tree, the table, the formatter's shared state) until the walk ends,
  // and may report, write other files and use the slots in between.
  bool run_ahead = false;
};

class OrderedWalk {
 public:
  // One range's entries, in key order.
  struct Slot {
    std::vector<std::uint32_t> records;
    std::vector<char> bytes;              // record_length per entry, when a table is read.
    std::vector<char> readable;           // Per entry: was its record read whole?
    std::string keys;                     // The keys one after the other, when kept.
    std::vector<std::uint32_t> key_ends;  // Where each key ends in `keys`.
    std::string text;                     // The formatter's text.
    std::vector<std::size_t> text_ends;   // Where each entry's text ends in `text`.
    std::string marks;                    // Per entry, the formatter's mark.

    std::size_t size() const { return records.size(); }
    std::string_view key(std::size_t k) const {
      const std::uint32_t from = k == 0 ? 0 : key_ends[k - 1];
      return std::string_view(keys).substr(from, key_ends[k] - from);
    }
    // The text of entries [0, k) of the slot.
    std::string_view text_before(std::size_t k) const {
      return std::string_view(text).substr(0, k == 0 ? 0 : text_ends[k - 1]);
    }
  };

  // A walk of `tree` reading each entry's record from `table` (nullptr:
  // none read), keeping the keys when `keep_keys`, and formatting each entry
  // with `formatter` (nullptr: none; it must outlive the walk).
  OrderedWalk(BTree& tree, Table* table, bool keep_keys, EntryFormatter* formatter = nullptr,
              const OrderedWalkLimits& limits = OrderedWalkLimits());
  OrderedWalk(const OrderedWalk&) = delete;
  OrderedWalk& operator=(const OrderedWalk&) = delete;
  ~OrderedWalk();

  enum class Fill {
    kBatch,  // slot_count() slots with at least one entry in all.
    kEnd,    // No further entry.
    kFailed  // The walk failed here (failure(), failed_at_first()).
  };
  // Fetches the next batch. After kFailed or kEnd, answers the same.
  // The slots of a batch stay valid until the next call (with
  // OrderedWalkLimits::alternate, the call after next).
  Fill next_batch();
  std::size_t slot_count() const { return used_; }
  const Slot& slot(std::size_t i) const { return ahead_ != nullptr ? *view_[i] : slots_[i]; }

  // After kFailed: the engine's answer (kFailed, kStackOverflow,
  // kTreeDamaged), and whether the walk failed before its first entry
  // (where one walk's first_node, not next_node, fails).
  TreeResult failure() const { return failure_; }
  bool failed_at_first() const { return failed_at_first_; }
  // After kFailed: whether the walk itself reported why (no memory for a
  // batch, code 12), so that the caller says nothing more of it.
  bool failure_reported() const { return failure_reported_; }
  // Entries handed out in the batches so far.
  std::uint64_t entries_served() const { return served_; }

 private:
  class Filler;
  bool start();
  // Walks a range into a slot. A lack of memory leaves the slot empty and
  // sets *lacked (nothing is reported: it may run on any thread).
  void fill_range(unsigned worker, Slot& slot, const WalkRange& range, bool keep_to_height, bool* too_deep,
                  TreeResult* result, bool* lacked);
  // Ends the walk for lack of memory, reported (code 12).
  Fill fail_for_memory();
  // Hands slot i of the batch out (`entries` counts the batch's entries):
  // cut where the index holds fewer entries than the ranges gave (a
  // damaged tree), and false once the walk failed with `result`.
  bool serve_slot(Slot& slot, TreeResult result, std::size_t i, std::size_t& entries);
  // One entry into a slot: its record number and (for the text) its key.
  void add_entry(Slot& slot, const BTreeNode& node) const;
  // Once a slot has its entries: their records read, their texts made.
  void finish_slot(unsigned worker, Slot& slot) const;
  void clear_slot(Slot& slot) const;
  Fill next_batch_one_by_one();
  // With OrderedWalkLimits::run_ahead.
  struct Ahead;
  bool start_ahead();
  Fill next_batch_ahead();
  void stop_ahead();

  BTree& tree_;
  Table* table_;
  const bool keep_keys_;
  EntryFormatter* formatter_;
  unsigned workers_ = 1;  // Tasks of a batch at most (worker_count() at the start).
  std::unique_ptr<WorkerPool> pool_;  // Their threads, from the start.
  const OrderedWalkLimits limits_;
  std::size_t record_length_ = 0;
  std::uint64_t batch_entries_ = 1;  // Entries planned for one batch.

  bool started_ = false;
  bool one_by_one_ = false;  // The plan could not be made: first_node, next_node.
  bool at_end_ = false;
  bool failed_ = false;
  TreeResult failure_ = TreeResult::kOk;
  bool failed_at_first_ = false;
  bool failure_reported_ = false;
  WalkPlan plan_;
  std::size_t next_range_ = 0;
  std::uint32_t position_ = 0;  // One by one: where the walk stands; 0 before the first.
  std::uint64_t served_ = 0;
  std::vector<Slot> slots_;
  std::vector<Slot> spare_;  // With alternate: the batch before's.
  std::size_t used_ = 0;
  std::unique_ptr<Ahead> ahead_;  // With run_ahead, once the workers run.
  std::vector<const Slot*> view_;  // Then the slots of the batch handed out.
};

}  // namespace tally

#endif  // TALLY_INDEX_ORDERED_WALK_H_
