// bench_browse DEF.hdc [--no-index]: what "&Browse records" costs the grid
// on a large table, without the widgets. Loads the definition, then times
// (each from a fresh start, as the window opens):
//   - open: the rows made ready and the first screenful (40 rows, every
//     field of each) read, as the grid paints it on opening;
//   - last: from opening to the last screenful (Ctrl+End);
//   - middle: from opening to a screenful in the middle (a drag of the
//     scroll bar there, the worst case of index order);
//   - jump: from opening to the row of a key typed in "Key";
//   - filter: from opening to the first screenful of the records a filter
//     ("AMOUNT > 500") selects;
//   - order: the record numbers of the whole key order, on every core.
// and prints the bytes the rows hold afterwards and the process's peak
// resident memory. Goal: open and last under 0.3 s on ten million records.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/key_order_selection.h"
#include "dbf/table.h"
#include "shell/browse_rows.h"
#include "support/error_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kScreenRows = 40;
// As gui/browse_frame.cpp: the walk the window may spend on showing the
// current record.
constexpr std::size_t kSelectWalkBudget = 20000;

// Reads a screenful from `first` the way the grid does: every field of
// every row. Answers a checksum so that nothing is optimised away.
unsigned long screenful(tally::BrowseRows& rows, const tally::Table& table, std::uint32_t first) {
  unsigned long sum = 0;
  for (std::uint32_t r = first; r < first + kScreenRows && r < rows.row_count(); ++r) {
    sum += rows.record_at(r);
    for (int f = 0; f < table.field_count() - 1; ++f) sum += rows.field_text(r, f).size();
  }
  return sum;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--no-index") != 0)) {
    std::fprintf(stderr, "usage: bench_browse DEF.hdc [--no-index]\n");
    return 2;
  }
  tally::Database db;
  if (!db.load_definition(argv[1])) return 1;
  if (argc == 3) db.set_current_index(nullptr);
  const tally::Table& table = *db.table();
  unsigned long sum = 0;
  std::uint32_t count = 0;

  struct Step {
    const char* name;
    int kind;  // 0 open, 1 last, 2 middle, 3 jump, 4 filter
  };
  const Step steps[] = {{"open", 0}, {"last", 1}, {"middle", 2}, {"jump", 3}, {"filter", 4}};
  std::size_t held = 0;
  for (const Step& step : steps) {
    const Clock::time_point start = Clock::now();
    tally::BrowseRows rows(db);
    rows.refresh();
    count = rows.row_count();
    // The window selects the current record when it is near a known row.
    rows.row_of_record(db.table()->current(), kSelectWalkBudget);
    sum += screenful(rows, table, 0);
    if (step.kind == 1 && count > 0) sum += screenful(rows, table, count > kScreenRows ? count - kScreenRows : 0);
    if (step.kind == 2) sum += screenful(rows, table, count / 2);
    if (step.kind == 3) {
      const long long row = rows.jump(rows.indexed() ? "Miller" : std::to_string(count / 2));
      if (row >= 0) sum += screenful(rows, table, static_cast<std::uint32_t>(row));
    }
    if (step.kind == 4 && rows.set_filter("AMOUNT > 500")) sum += screenful(rows, table, 0) + rows.row_count();
    const double took = seconds_since(start);
    held = std::max(held, rows.memory_held());
    std::printf("%-7s %8.3f s\n", step.name, took);
  }
  // The whole key order at once, on every core (records_in_key_order),
  // what a filter or a sort in index order must learn first.
  if (db.current_index() != nullptr) {
    const Clock::time_point start = Clock::now();
    std::vector<std::uint32_t> order;
    tally::records_in_key_order(*db.current_index(), order);
    std::printf("%-7s %8.3f s (%zu rows)\n", "order", seconds_since(start), order.size());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rows    %u (%s)\nheld    %.1f MiB by the rows at most\npeak    %.1f MiB resident\n(%lu)\n",
              count, db.current_index() ? "index order" : "record order", held / 1048576.0,
              usage.ru_maxrss / 1024.0, sum % 10);
  return 0;
}
