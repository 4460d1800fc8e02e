#include "index/ordered_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/parallel.h"

namespace tally {

// Hands each entry of a range to OrderedWalk::add_entry.
class OrderedWalk::Filler : public RangeVisitor {
 public:
  Filler(const OrderedWalk& walk, Slot& slot) : walk_(walk), slot_(slot) {}
  bool entry(const BTreeNode& node) override {
    walk_.add_entry(slot_, node);
    return true;
  }

 private:
  const OrderedWalk& walk_;
  Slot& slot_;
};

OrderedWalk::OrderedWalk(BTree& tree, Table* table, bool keep_keys, EntryFormatter* formatter,
                         const OrderedWalkLimits& limits)
    : tree_(tree), table_(table), keep_keys_(keep_keys), formatter_(formatter), limits_(limits) {}

bool OrderedWalk::start() {
  started_ = true;
  workers_ = worker_count();
  try {
    pool_ = std::make_unique<WorkerPool>(workers_);
  } catch (const std::bad_alloc&) {
    workers_ = 1;
  }
  if (formatter_ != nullptr) formatter_->begin(workers_);
  record_length_ = table_ != nullptr ? table_->record_length() : 0;
  // Record number, record and its mark, key and its end, text and its end.
  const std::size_t per_entry = 4 + record_length_ + 1 + (keep_keys_ ? 20 + 4 : 0) +
                                (formatter_ != nullptr ? limits_.text_bytes + sizeof(std::size_t) : 0);
  batch_entries_ = std::max<std::uint64_t>(1, limits_.batch_bytes / per_entry);
  // Enough ranges in a batch for every worker to take several, so that
  // uneven ranges even out; and none so large that the last one of a batch
  // keeps the others waiting.
  constexpr std::uint64_t kMostRangeEntries = (1u << 12) - 1;
  const std::uint64_t range_entries = std::clamp<std::uint64_t>(
      batch_entries_ / (4 * std::uint64_t{workers_}), 1, kMostRangeEntries);
  if (table_ != nullptr) table_->prepare_shared_reads();
  try {
    one_by_one_ = plan_walk(tree_, range_entries, plan_) != TreeResult::kOk;
  } catch (const std::bad_alloc&) {
    plan_.ranges.clear();
    one_by_one_ = true;
  }
  if (limits_.run_ahead && !one_by_one_ && pool_ != nullptr && workers_ > 1) start_ahead();
  return true;
}

void OrderedWalk::clear_slot(Slot& slot) const {
  slot.records.clear();
  slot.bytes.clear();
  slot.readable.clear();
  slot.keys.clear();
  slot.key_ends.clear();
  slot.text.clear();
  slot.text_ends.clear();
  slot.marks.clear();
}

// Keeps the first `n` entries of `slot`.
static void cut_slot(OrderedWalk::Slot& slot, std::size_t n, std::size_t record_length) {
  if (n >= slot.size()) return;
  slot.records.resize(n);
  if (!slot.readable.empty()) {
    slot.readable.resize(n);
    slot.bytes.resize(n * record_length);
  }
  if (!slot.key_ends.empty()) {
    slot.keys.resize(n == 0 ? 0 : slot.key_ends[n - 1]);
    slot.key_ends.resize(n);
  }
  if (!slot.text_ends.empty()) {
    slot.text.resize(n == 0 ? 0 : slot.text_ends[n - 1]);
    slot.text_ends.resize(n);
    slot.marks.resize(n);
  }
}

void OrderedWalk::add_entry(Slot& slot, const BTreeNode& node) const {
  slot.records.push_back(node.record());
  if (keep_keys_ || formatter_ != nullptr) {
    slot.keys.append(node.key());
    slot.key_ends.push_back(static_cast<std::uint32_t>(slot.keys.size()));
  }
}

void OrderedWalk::finish_slot(unsigned worker, Slot& slot) const {
  const std::size_t n = slot.size();
  if (table_ != nullptr) {
    // The records are read after the walk of the range, so that each read
    // can be started well before it is needed: reads all over a large file
    // then overlap instead of waiting one by one.
    constexpr std::size_t kReadAhead = 16;
    slot.bytes.resize(n * record_length_);
    slot.readable.resize(n);
    for (std::size_t k = 0; k < std::min(n, kReadAhead); ++k) table_->prefetch_shared(slot.records[k]);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kReadAhead < n) table_->prefetch_shared(slot.records[k + kReadAhead]);
      slot.readable[k] = table_->read_shared(slot.records[k], slot.bytes.data() + k * record_length_) ? 1 : 0;
    }
  }
  if (formatter_ != nullptr) {
    slot.text_ends.resize(n);
    slot.marks.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const char* bytes = table_ != nullptr && slot.readable[k] ? slot.bytes.data() + k * record_length_ : nullptr;
      slot.marks[k] = formatter_->format_marked(worker, slot.key(k), slot.records[k], bytes, slot.text);
      slot.text_ends[k] = slot.text.size();
    }
  }
  if (!keep_keys_) {
    slot.keys.clear();
    slot.key_ends.clear();
  }
}

void OrderedWalk::fill_range(unsigned worker, Slot& s, const WalkRange& range, bool keep_to_height,
                             bool* too_deep, TreeResult* result, bool* lacked) {
  clear_slot(s);
  *lacked = false;
  try {
    Filler filler(*this, s);
    *result = walk_range(tree_, plan_, range, keep_to_height, filler, too_deep);
    finish_slot(worker, s);
  } catch (const std::bad_alloc&) {
    clear_slot(s);
    *result = TreeResult::kOk;
    *lacked = true;
  }
}

bool OrderedWalk::serve_slot(Slot& slot, TreeResult result, std::size_t i, std::size_t& entries) {
  if (served_ + slot.size() > plan_.limit) {
    // One entry more than the index can hold: shared nodes.
    cut_slot(slot, static_cast<std::size_t>(plan_.limit - served_), record_length_);
    result = TreeResult::kTreeDamaged;
  }
  served_ += slot.size();
  entries += slot.size();
  used_ = i + 1;
  if (result == TreeResult::kOk) return true;
  failed_ = true;
  failure_ = result;
  failed_at_first_ = served_ == 0;
  return false;
}

OrderedWalk::Fill OrderedWalk::fail_for_memory() {
  report_code(kOutOfMemory);
  failed_ = true;
  failure_ = TreeResult::kFailed;
  failure_reported_ = true;
  return Fill::kFailed;
}

OrderedWalk::Fill OrderedWalk::next_batch() {
  used_ = 0;
  if (failed_) return Fill::kFailed;
  if (at_end_) return Fill::kEnd;
  if (!started_) start();
  if (limits_.alternate) slots_.swap(spare_);
  if (one_by_one_) return next_batch_one_by_one();
  if (ahead_ != nullptr) return next_batch_ahead();
  const std::vector<WalkRange>& ranges = plan_.ranges;
  while (next_range_ < ranges.size()) {
    // The ranges of this batch: as many as fit in its plan, at least one.
    const std::size_t first = next_range_;
    std::size_t last = first;
    std::uint64_t planned = 0;
    while (last < ranges.size() && (last == first || planned + ranges[last].most() <= batch_entries_))
      planned += ranges[last++].most();
    const std::size_t n = last - first;
    std::unique_ptr<bool[]> too_deep, lacked;
    std::unique_ptr<TreeResult[]> results;
    try {
      if (slots_.size() < n) slots_.resize(n);
      too_deep.reset(new bool[n]());
      lacked.reset(new bool[n]());
      results.reset(new TreeResult[n]());
    } catch (const std::bad_alloc&) {
      return fail_for_memory();
    }
    std::atomic<std::size_t> next{0};
    const unsigned tasks = static_cast<unsigned>(std::min<std::size_t>(workers_, n));
    auto task = [&](unsigned worker) {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
        fill_range(worker, slots_[i], ranges[first + i], true, &too_deep[i], &results[i], &lacked[i]);
    };
    if (pool_ != nullptr)
      pool_->run(tasks, task);
    else
      task(0);
    next_range_ = last;
    // In key order: a range deeper than planned, or that found no memory
    // while the others held theirs, is walked again here, and the walk's
    // count and failures apply as one walk would meet them.
    std::uint64_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (too_deep[i] || lacked[i]) {
        fill_range(0, slots_[i], ranges[first + i], false, &too_deep[i], &results[i], &lacked[i]);
        if (lacked[i]) {
          // Once more with the memory of the batch's later slots, which
          // are then walked again here in their turn (or never handed out,
          // when the walk stops here).
          for (std::size_t k = i + 1; k < n; ++k) {
            slots_[k] = Slot();
            lacked[k] = true;
          }
          fill_range(0, slots_[i], ranges[first + i], false, &too_deep[i], &results[i], &lacked[i]);
        }
        if (lacked[i]) {
          fail_for_memory();
          failed_at_first_ = served_ == 0;
          // What came before is handed out first; the next call fails.
          used_ = i;
          return entries > 0 ? Fill::kBatch : Fill::kFailed;
        }
      }
      if (!serve_slot(slots_[i], results[i], i, entries)) break;
    }
    if (entries > 0) return Fill::kBatch;
    if (failed_) return Fill::kFailed;
  }
  at_end_ = true;
  used_ = 0;
  return Fill::kEnd;
}

OrderedWalk::Fill OrderedWalk::next_batch_one_by_one() {
  if (slots_.empty()) slots_.resize(1);
  Slot& slot = slots_[0];
  clear_slot(slot);
  BTreeNode node;
  TreeResult rc = TreeResult::kOk;
  try {
    while (slot.size() < batch_entries_) {
      rc = position_ == 0 ? first_node(tree_, position_, node) : next_node(tree_, position_, node);
      if (rc != TreeResult::kOk) break;
      add_entry(slot, node);
    }
    finish_slot(0, slot);
  } catch (const std::bad_alloc&) {
    clear_slot(slot);
    used_ = 0;
    fail_for_memory();
    failed_at_first_ = served_ == 0;
    return Fill::kFailed;
  }
  const bool first = served_ == 0 && slot.size() == 0;
  served_ += slot.size();
  used_ = slot.size() > 0 ? 1 : 0;
  if (rc == TreeResult::kEnd) at_end_ = true;
  if (tree_failed(rc)) {
    failed_ = true;
    failure_ = rc;
    failed_at_first_ = first;
  }
  if (used_ > 0) return Fill::kBatch;
  return failed_ ? Fill::kFailed : Fill::kEnd;
}


// The slots the workers running ahead fill, and what they share with the
// caller's thread (under `mutex`). A slot, once made, stays where it is
// (the caller holds references to it) and goes from range to range.
struct OrderedWalk::Ahead {
  struct Range {
    bool done = false;  // Filled.
    bool too_deep = false;
    bool lacked = false;
    TreeResult result = TreeResult::kOk;
  };
  std::vector<std::size_t> batch_starts;  // The first range of each batch, then the number of ranges.
  std::vector<Slot> slots;                // Three batches' worth.
  std::vector<Range> state;               // Of each slot's range.
  std::vector<std::uint32_t> slot_of;     // Of each range claimed, its slot.
  std::vector<std::uint32_t> free;        // Slots no range holds.
  std::vector<std::uint32_t> handed;      // The slots of the batch handed out last,
  std::vector<std::uint32_t> handed_before;  // and of the one before (alternate).
  std::size_t batch = 0;                  // The next batch to hand out.
  std::mutex mutex;
  std::condition_variable work;  // A range may be claimed, or the workers are to stop.
  std::condition_variable done;  // A range was filled.
  std::size_t claim = 0;         // The next range to be walked.
  unsigned busy = 0;             // Ranges being walked by the workers.
  bool paused = false;           // No range is claimed but by the caller's thread.
  bool stopping = false;
  bool launched = false;
  std::function<void(unsigned)> helper;

  // Claims the next range (under the mutex): its number.
  std::size_t take() {
    const std::size_t r = claim++;
    slot_of[r] = free.back();
    free.pop_back();
    state[slot_of[r]].done = false;
    return r;
  }
  void give_back(std::vector<std::uint32_t>& held) {
    free.insert(free.end(), held.begin(), held.end());
    held.clear();
  }
};

bool OrderedWalk::start_ahead() {
  const std::vector<WalkRange>& ranges = plan_.ranges;
  try {
    auto a = std::make_unique<Ahead>();
    // The batches as next_batch makes them: as many ranges as fit in the
    // plan of one, at least one.
    std::size_t most = 1;
    for (std::size_t first = 0; first < ranges.size();) {
      a->batch_starts.push_back(first);
      std::size_t last = first;
      std::uint64_t planned = 0;
      while (last < ranges.size() && (last == first || planned + ranges[last].most() <= batch_entries_))
        planned += ranges[last++].most();
      most = std::max(most, last - first);
      first = last;
    }
    if (a->batch_starts.empty()) return false;
    a->batch_starts.push_back(ranges.size());
    // The batch handed out, the one before it (alternate) and at least
    // one batch ahead.
    const std::size_t count = most * (limits_.alternate ? 3 : 2);
    a->slots.resize(count);
    a->state.resize(count);
    a->slot_of.resize(ranges.size());
    a->free.reserve(count);
    a->handed.reserve(most);
    a->handed_before.reserve(most);
    for (std::size_t k = count; k-- > 0;) a->free.push_back(static_cast<std::uint32_t>(k));
    Ahead* shared = a.get();
    a->helper = [this, shared](unsigned worker) {
      Ahead& h = *shared;
      std::unique_lock<std::mutex> lock(h.mutex);
      for (;;) {
        h.work.wait(lock, [&] { return h.stopping || (!h.paused && h.claim < h.slot_of.size() && !h.free.empty()); });
        if (h.stopping) return;
        const std::size_t r = h.take();
        const std::uint32_t k = h.slot_of[r];
        Ahead::Range& st = h.state[k];
        ++h.busy;
        lock.unlock();
        fill_range(worker, h.slots[k], plan_.ranges[r], true, &st.too_deep, &st.result, &st.lacked);
        lock.lock();
        st.done = true;
        --h.busy;
        h.done.notify_all();
      }
    };
    view_.reserve(most);
    ahead_ = std::move(a);
  } catch (const std::bad_alloc&) {
    ahead_.reset();
    return false;
  }
  return true;
}

void OrderedWalk::stop_ahead() {
  if (ahead_ == nullptr || !ahead_->launched) return;
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    ahead_->stopping = true;
  }
  ahead_->work.notify_all();
  pool_->wait();
  ahead_->launched = false;
}

OrderedWalk::~OrderedWalk() { stop_ahead(); }

OrderedWalk::Fill OrderedWalk::next_batch_ahead() {
  Ahead& a = *ahead_;
  const std::vector<WalkRange>& ranges = plan_.ranges;
  const std::size_t batches = a.batch_starts.size() - 1;
  // The caller's thread walks as the last worker while the others run.
  const unsigned own = workers_ - 1;
  view_.clear();
  {
    // The slots the caller is done with go back to the workers.
    std::lock_guard<std::mutex> lock(a.mutex);
    if (limits_.alternate) {
      a.give_back(a.handed_before);
      a.handed_before.swap(a.handed);
    } else {
      a.give_back(a.handed);
    }
  }
  a.work.notify_all();
  if (!a.launched) {
    a.launched = pool_->launch(workers_ - 1, a.helper) > 0;
    // With no thread started, the caller's thread walks every range.
  }
  while (a.batch < batches) {
    const std::size_t b = a.batch++;
    const std::size_t first = a.batch_starts[b];
    const std::size_t last = a.batch_starts[b + 1];
    const std::size_t n = last - first;
    // Waits for the batch's ranges, walking here those no worker took.
    {
      std::unique_lock<std::mutex> lock(a.mutex);
      for (std::size_t r = first; r < last; ++r) {
        for (;;) {
          if (a.claim > r && a.state[a.slot_of[r]].done) break;
          if (a.claim < last && !a.free.empty()) {
            const std::size_t mine = a.take();
            const std::uint32_t k = a.slot_of[mine];
            Ahead::Range& ms = a.state[k];
            lock.unlock();
            fill_range(own, a.slots[k], ranges[mine], true, &ms.too_deep, &ms.result, &ms.lacked);
            lock.lock();
            ms.done = true;
            continue;
          }
          a.done.wait(lock);
        }
      }
    }
    auto slot_at = [&](std::size_t i) -> Slot& { return a.slots[a.slot_of[first + i]]; };
    auto state_at = [&](std::size_t i) -> Ahead::Range& { return a.state[a.slot_of[first + i]]; };
    bool redo = false;
    for (std::size_t i = 0; i < n; ++i) redo = redo || state_at(i).too_deep || state_at(i).lacked;
    if (redo) {
      // What follows runs on the caller's thread alone (as worker 0): the
      // workers finish the ranges they hold and take no more until then.
      std::unique_lock<std::mutex> lock(a.mutex);
      a.paused = true;
      a.done.wait(lock, [&] { return a.busy == 0; });
    }
    // In key order, as next_batch: a range deeper than planned, or that
    // found no memory, is walked again here.
    std::uint64_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Ahead::Range& st = state_at(i);
      if (st.too_deep || st.lacked) {
        fill_range(0, slot_at(i), ranges[first + i], false, &st.too_deep, &st.result, &st.lacked);
        if (st.lacked) {
          // Once more with the memory of the later slots, which are
          // walked again in their turn.
          for (std::size_t k = i + 1; k < n; ++k) {
            slot_at(k) = Slot();
            state_at(k).lacked = true;
          }
          {
            std::lock_guard<std::mutex> lock(a.mutex);
            for (std::size_t r = last; r < a.claim; ++r) {
              a.slots[a.slot_of[r]] = Slot();
              a.free.push_back(a.slot_of[r]);
            }
            a.claim = std::min(a.claim, last);
          }
          fill_range(0, slot_at(i), ranges[first + i], false, &st.too_deep, &st.result, &st.lacked);
        }
        if (st.lacked) {
          stop_ahead();
          fail_for_memory();
          failed_at_first_ = served_ == 0;
          used_ = i;
          return entries > 0 ? Fill::kBatch : Fill::kFailed;
        }
      }
      if (!serve_slot(slot_at(i), st.result, i, entries)) break;
    }
    {
      std::lock_guard<std::mutex> lock(a.mutex);
      // Handed out: held until the caller is done with them; an empty
      // batch's slots go back at once.
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = a.slot_of[first + i];
        if (entries > 0 && i < used_) {
          a.handed.push_back(k);
          view_.push_back(&a.slots[k]);
        } else {
          a.free.push_back(k);
        }
      }
      if (redo) a.paused = false;
    }
    a.work.notify_all();
    if (failed_) stop_ahead();
    if (entries > 0) return Fill::kBatch;
    if (failed_) return Fill::kFailed;
  }
  stop_ahead();
  at_end_ = true;
  used_ = 0;
  return Fill::kEnd;
}

}  // namespace tally
