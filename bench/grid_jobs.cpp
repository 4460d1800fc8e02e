// bench_grid_jobs DEF.hdc FIELD [CRITERION]: the browse grid's long work
// without the widgets, as the window does it (the background mode, slices
// of 30 ms): learning the index order (and all of it at once, as when a
// key waits for it), a filter by CRITERION, a sort by
// FIELD in memory (and its descending order), each timed from its start to
// its end, with the longest slice (what a key typed meanwhile waits at
// most), the rows' memory and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "db/database.h"
#include "dbf/table.h"
#include "shell/browse_rows.h"
#include "support/error_sink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{30};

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
  rows.refresh();
  const Clock::time_point start = Clock::now();
  Clock::duration longest{};
  while (rows.learning()) {
    const Clock::time_point slice = Clock::now();
    rows.learn_step(32768);
    longest = std::max(longest, Clock::now() - slice);
  }
  std::printf("%-10s %7.2f s  (longest slice %.3f s, %u rows)\n", "learn", seconds(Clock::now() - start),
              seconds(longest), rows.row_count());
  {
    // What the window does when a key typed at once waits for the order:
    // the rest learnt in one walk on every core (here all of it).
    tally::BrowseRows at_once(db);
    at_once.set_background(true);
    at_once.refresh();
    const Clock::time_point all = Clock::now();
    at_once.learn_all();
    std::printf("%-10s %7.2f s  (%u rows)\n", "learn all", seconds(Clock::now() - all), at_once.row_count());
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
