// bench_grid_jobs DEF.hdc FIELD [CRITERION]: the browse grid's long work
// without the widgets, as the window does it (the background mode, the
// long phases on threads of their own, the caller looking at them in
// slices of 15 ms): learning the index order on its thread from the
// refresh on (and, for comparison, in idle-time steps on this thread), a
// filter by CRITERION, a sort by FIELD in memory (and its descending
// order), each timed from its start to its end, with the longest slice
// (what a key typed meanwhile waits at most), the rows' memory and the
// process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/database.h"
#include "dbf/table.h"
#include "shell/browse_rows.h"
#include "support/error_sink.h"
#include "support/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{15};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the rows' job to its end in slices; prints its time and longest slice.
bool finish(tally::BrowseRows& rows, const char* what) {
  const Clock::time_point start = Clock::now();
  Clock::duration longest{};
  tally::BrowseRows::JobEnd end;
  do {
    const Clock::time_point slice = Clock::now();
    end = rows.run_job(kSlice);
    longest = std::max(longest, Clock::now() - slice);
  } while (end == tally::BrowseRows::JobEnd::kRunning);
  std::printf("%-10s %7.2f s  (longest slice %.3f s, %u rows)\n", what, seconds(Clock::now() - start),
              seconds(longest), rows.row_count());
  return end == tally::BrowseRows::JobEnd::kDone;
}

}  // namespace

int main(int argc, char** argv) {
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  if (const char* workers = std::getenv("TALLY_WORKERS"); workers != nullptr && *workers != '\0')
    tally::set_worker_count(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_grid_jobs DEF.hdc FIELD [CRITERION]\n");
    return 2;
  }
  tally::Database db;
  if (!db.load_definition(argv[1])) return 1;
  const int field = db.table()->field_index(argv[2]);
  if (field < 0) return 1;
  tally::BrowseRows rows(db);
  rows.set_background(true);
  rows.set_learn_ahead(true);
  {
    // On its thread, from the refresh on, as the window opens.
    const Clock::time_point start = Clock::now();
    rows.refresh();
    Clock::duration longest{};
    while (rows.learning()) {
      const Clock::time_point slice = Clock::now();
      rows.poll_learning(std::chrono::milliseconds(5));
      longest = std::max(longest, Clock::now() - slice);
    }
    std::printf("%-10s %7.2f s  (longest slice %.3f s, %u rows)\n", "learn", seconds(Clock::now() - start),
                seconds(longest), rows.row_count());
  }
  {
    // The same in idle-time steps on the caller's thread (no learning thread).
    tally::BrowseRows steps(db);
    steps.set_background(true);
    steps.refresh();
    const Clock::time_point start = Clock::now();
    Clock::duration longest{};
    while (steps.learning()) {
      const Clock::time_point slice = Clock::now();
      steps.learn_step(32768);
      longest = std::max(longest, Clock::now() - slice);
    }
    std::printf("%-10s %7.2f s  (longest slice %.3f s, %u rows)\n", "steps", seconds(Clock::now() - start),
                seconds(longest), steps.row_count());
  }
  const Clock::time_point jump = Clock::now();
  const long long row = rows.jump("LUKAS M");
  std::printf("%-10s %7.4f s  (row %lld)\n", "key jump", seconds(Clock::now() - jump), row);
  if (argc == 4) {
    if (!rows.set_filter(argv[3]) || !finish(rows, "filter")) return 1;
    if (!rows.set_filter("") || !finish(rows, "unfilter")) return 1;
  }
  if (!rows.set_sort(field, false) || !finish(rows, "sort")) return 1;
  const Clock::time_point flip = Clock::now();
  rows.set_sort(field, true);
  std::printf("%-10s %7.4f s\n", "descending", seconds(Clock::now() - flip));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("held       %.1f MiB by the rows\npeak       %.1f MiB resident\n", rows.memory_held() / 1048576.0,
              usage.ru_maxrss / 1024.0);
  return 0;
}
