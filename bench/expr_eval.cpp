// bench_expr_eval TABLE.dbf: evaluates typical expressions once for every
// record of the benchmark table (bench/README.md), as criteria, index keys
// and report lines do, and prints for each the nanoseconds per record and
// the heap allocations per record made while evaluating. The records are
// read into memory first, so that the figures are those of evaluation alone.
// Goal: no allocation per record once the values have grown, and well under
// a microsecond for a criterion.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "expr/environment.h"
#include "expr/expression.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "dbf/table.h"

namespace {

// Every allocation of the process is counted, so that a pass can tell how
// many it made.
unsigned long long g_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_expr_eval TABLE.dbf\n");
    return 2;
  }
  tally::FileHandle file;
  if (!file.open(argv[1], "rb")) return 1;
  tally::Table table(file, 3);
  if (!table.read_header()) return 1;
  const std::size_t length = table.record_length();
  const uint32_t count = table.record_count();
  std::vector<char> records(static_cast<std::size_t>(count) * length);
  if (table.read_raw_records(1, count, records.data()) != count) {
    std::fprintf(stderr, "could not read %u records\n", count);
    return 1;
  }
  tally::RecordBuffer record(table);

  const char* expressions[] = {
      "[AMOUNT] > 50000 AND [CITY] = \"Berlin\"",
      "STRUPR [NAME] STRCAT [BORN]",
      "TRUNC [NAME] SFORMAT \"%-20s\" STRCAT ([AMOUNT] * 1.2 FFORMAT \"%12.2f\")",
      "[BORN 1 4] < 1960 IFTRUE [NAME 1 5] STRCAT \" / \" STRCAT [CITY]",
      "[AMOUNT] MOD 7 + STRLEN TRUNC [NAME] * 2",
  };
  std::printf("%u records of %zu bytes\n", count, length);
  tally::ExprEnvironment environment;
  for (const char* text : expressions) {
    tally::Expression e(record, environment);
    if (!e.parse(text)) return 1;
    tally::Value value;
    double checksum = 0;
    // One record first, so that the values have grown to their size.
    std::memcpy(record.data(), records.data() + 1, length - 1);
    if (!e.evaluate(value)) return 1;
    unsigned long long allocations = g_allocations;
    auto start = Clock::now();
    for (uint32_t n = 0; n < count; ++n) {
      std::memcpy(record.data(), records.data() + static_cast<std::size_t>(n) * length + 1, length - 1);
      if (!e.evaluate(value)) return 1;
      checksum += value.is_string() ? static_cast<double>(value.text().size()) : value.number();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    allocations = g_allocations - allocations;
    std::printf("%8.1f ns/record  %6.3f allocations/record  %s  (checksum %.0f)\n", seconds * 1e9 / count,
                static_cast<double>(allocations) / count, text, checksum);
  }
  return 0;
}
