// Work split over the processor's cores, for the few jobs of an index
// rebuild: sorting the keys and encoding the nodes in memory the caller
// owns, and writing the encoded nodes, each task with its own positioned
// writes (pwrite) to its own part of one file (NodeStore::write_nodes).
// The walks in index order (index/ordered_walk.h) run their tasks here
// too: each walks its ranges of the index and reads their records through
// the files' read-only mappings (or pread), into buffers of its own; and
// so do the walks of export-csv in record order (transfer/row_walk.h),
// each task reading its runs of records the same way and their memos
// through a memo file handle of its own (MemoFile::reader).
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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// run_in_parallel for work done in many rounds (the batches of a walk):
// the threads are started once, at the first round, and wait between
// rounds, so that a round costs a wake-up rather than starting and ending
// a thread for each task (which is slow, and a thread's end interrupts
// every other thread of the program as its stack is given back). A round
// runs task(0) .. task(tasks - 1), the last on the caller's thread, and
// ends when all have; a thread the system will not start leaves its tasks
// to the caller. The tasks must not throw. Only one thread runs rounds.
class WorkerPool {
 public:
  // Up to `threads` tasks at once (the caller's thread among them).
  explicit WorkerPool(unsigned threads) : most_(std::max(threads, 1u)) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  template <class Task>
  void run(unsigned tasks, const Task& task) {
    if (tasks == 0) return;
    const unsigned helpers = launch(tasks - 1, task);
    // The tasks no helper takes, then the last.
    for (unsigned i = helpers; i < tasks; ++i) task(i);
    wait();
  }

  // Starts task(0) .. task(h - 1) on the pool's threads, h the smaller of
  // `tasks` and the threads there are, and answers h at once (0: nothing
  // runs). The caller's thread goes on with work of its own and calls
  // wait() before `task` goes; no other round starts before then.
  template <class Task>
  unsigned launch(unsigned tasks, const Task& task) {
    if (tasks == 0) return 0;
    if (!started_) start();
    const unsigned helpers = std::min<unsigned>(tasks, static_cast<unsigned>(threads_.size()));
    if (helpers == 0) return 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call_ = [](const void* job, unsigned i) { (*static_cast<const Task*>(job))(i); };
      job_ = &task;
      helpers_ = helpers;
      running_ = helpers;
      ++round_;
    }
    start_.notify_all();
    return helpers;
  }

  // Answers when the tasks launch() started have ended.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void start() {
    started_ = true;
    try {
      threads_.reserve(most_ - 1);
    } catch (...) {
      return;
    }
    for (unsigned i = 0; i + 1 < most_; ++i) {
      try {
        threads_.emplace_back([this, i] { serve(i); });
      } catch (...) {  // std::system_error: fewer helpers.
        break;
      }
    }
  }
  void serve(unsigned i) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
      start_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      if (i >= helpers_) continue;
      void (*call)(const void*, unsigned) = call_;
      const void* job = job_;
      lock.unlock();
      call(job, i);
      lock.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

  const unsigned most_;
  bool started_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;  // A round begins, or the threads are to end.
  std::condition_variable done_;   // The helpers of a round have ended.
  void (*call_)(const void*, unsigned) = nullptr;
  const void* job_ = nullptr;
  unsigned helpers_ = 0;  // Helpers that take a task this round.
  unsigned running_ = 0;  // Of them, those still running.
  std::uint64_t round_ = 0;
  bool stopping_ = false;
};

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
