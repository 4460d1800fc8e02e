// Work split over the processor's cores, for the few jobs of an index
// rebuild: sorting the keys and encoding the nodes in memory the caller
// owns, and writing the encoded nodes, each task with its own positioned
// writes (pwrite) to its own part of one file (NodeStore::write_nodes).
// The walks in index order (index/ordered_walk.h) run their tasks here
// too: each walks its ranges of the index and reads their records through
// the files' read-only mappings (or pread), into buffers of its own.
// Everything else in the program stays on one thread (but for
// export-csv's block writer, transfer/csv_transfer.cpp, which only writes
// the blocks of the file being exported handed to it, in the same way):
// the tasks report nothing, change no state of the program but the
// caller's memory and their part of that file, and every task has ended
// when the call returns, so the caller notes the write
// (write_generation.h) and reports a failure itself.
#ifndef TALLY_SUPPORT_PARALLEL_H_
#define TALLY_SUPPORT_PARALLEL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tally {

// A count set by set_worker_count, 0 for none.
inline std::atomic<unsigned> g_worker_count_override{0};

// How many tasks it pays to run at once: the cores the system offers, at
// least 1 and at most 16, unless set_worker_count said otherwise.
inline unsigned worker_count() {
  const unsigned set = g_worker_count_override.load(std::memory_order_relaxed);
  const unsigned n = set != 0 ? set : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 16u);
}

// Makes worker_count() answer `n` (clamped as above) whatever the system
// offers, or, with 0, the system's count again: for tests that run the
// same work on one core and on many, and for benchmarks. Results never
// depend on it, only the time they take.
inline void set_worker_count(unsigned n) { g_worker_count_override.store(n, std::memory_order_relaxed); }

// Runs task(0) .. task(tasks - 1), each on a thread of its own but the last,
// which runs on the caller's; answers when all have ended. A thread that
// the system will not start leaves its task to the caller, so the work is
// always done, only more slowly. The tasks must not throw.
template <class Task>
void run_in_parallel(unsigned tasks, const Task& task) {
  if (tasks == 0) return;
  std::vector<std::thread> threads;
  try {
    threads.reserve(tasks - 1);
  } catch (...) {
  }
  for (unsigned i = 0; i + 1 < tasks; ++i) {
    try {
      threads.emplace_back([&task, i] { task(i); });
    } catch (...) {  // std::system_error or std::bad_alloc: run it here.
      task(i);
    }
  }
  task(tasks - 1);
  for (std::thread& t : threads) t.join();
}

// Runs body(first, last) over consecutive slices of [0, count), at most
// worker_count() of them at once and none smaller than `grain` items
// (except the last).
template <class Body>
void for_slices(std::size_t count, std::size_t grain, const Body& body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t most = (count + grain - 1) / grain;
  const unsigned tasks = static_cast<unsigned>(std::min<std::size_t>(worker_count(), most));
  const std::size_t slice = (count + tasks - 1) / tasks;
  run_in_parallel(tasks, [&](unsigned i) {
    const std::size_t first = std::size_t{i} * slice;
    const std::size_t last = std::min(count, first + slice);
    if (first < last) body(first, last);
  });
}

}  // namespace tally

#endif  // TALLY_SUPPORT_PARALLEL_H_
