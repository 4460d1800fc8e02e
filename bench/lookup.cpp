// bench_lookup TABLE.dbf WORKDIR: evaluates the lookup chain
//   LU_DBF "cities.dbf", LU_IDC "cities.idx", LU_KEY [CITY], LU_FIELD "NAME"
// once for every live record of the benchmark table, as a report does, in
// two orders: record order (the city changes from almost every record to the
// next) and the order of CITY (it changes once per distinct city). The
// lookup table, one record per distinct city with an index on CITY, is
// written into WORKDIR first. Prints, for each order, the seconds spent and
// how often the key changed; the sorted pass should cost about as much as
// the record reads alone, since LU_KEY searches only when the key changes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "expr/environment.h"
#include "expr/expression.h"
#include "index/lookup.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "index/index_file.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pass over `order`: read each record, evaluate the chain, check the
// answer. Answers the seconds, or -1 when anything failed.
double pass(tally::Table& table, tally::RecordBuffer& record, tally::Expression& chain,
            const std::vector<uint32_t>& order, int city, uint64_t& key_changes) {
  tally::Value value;
  std::string previous;
  key_changes = 0;
  auto start = Clock::now();
  for (uint32_t n : order) {
    if (!table.read_record(record, n) || !chain.evaluate(value)) return -1;
    std::string_view key = record.field_ref(city).text();
    if (key != previous) {
      ++key_changes;
      previous.assign(key);
    }
    // The lookup table's NAME is "City of " and the city.
    if (value.text().substr(0, 8) != "City of ") return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_lookup TABLE.dbf WORKDIR\n");
    return 2;
  }
  tally::FileHandle file;
  if (!file.open(argv[1], "rb")) return 1;
  tally::Table table(file, 3);
  if (!table.read_header()) return 1;
  int city = table.field_index("CITY");
  if (city < 0) {
    std::fprintf(stderr, "%s has no field CITY\n", argv[1]);
    return 1;
  }
  tally::RecordBuffer record(table);

  // The live records with their cities, in record order.
  std::vector<std::pair<std::string, uint32_t>> rows;
  for (uint32_t n = 1; n <= table.record_count(); ++n) {
    if (!table.read_record(record, n)) return 1;
    if (!record.is_deleted()) rows.emplace_back(std::string(record.field_ref(city).text()), n);
  }

  // The lookup table: one record per distinct city, NAME "City of <city>".
  std::string dir = argv[2];
  std::vector<std::string> cities;
  for (const auto& row : rows) cities.push_back(row.first);
  std::sort(cities.begin(), cities.end());
  cities.erase(std::unique(cities.begin(), cities.end()), cities.end());
  {
    tally::FileHandle out;
    if (!out.open(dir + "/cities.dbf", "w+b")) return 1;
    tally::Table lookup(out, 3);
    lookup.add_field("CITY", 'C', static_cast<uint8_t>(table.field(city).length()));
    lookup.add_field("NAME", 'C', 40);
    if (!lookup.write_header()) return 1;
    tally::RecordBuffer r(lookup);
    tally::IndexFile index(dir + "/cities.idx", "CITY");
    if (!index.create_index()) return 1;
    for (const std::string& c : cities) {
      r.clear();
      r.set_field(0, c);
      r.set_field(1, "City of " + c);
      if (!append_record(lookup, r) || !index.add(c, lookup.record_count())) return 1;
    }
  }

  tally::ExprEnvironment environment;
  if (tally::install_lookup_functions(environment) == nullptr) return 1;
  tally::Expression chain(record, environment);
  std::string text = "LU_DBF \"" + dir + "/cities.dbf\", LU_IDC \"" + dir + "/cities.idx\", LU_KEY [CITY], LU_FIELD \"NAME\"";
  if (!chain.parse(text)) return 1;

  std::vector<uint32_t> by_record;
  for (const auto& row : rows) by_record.push_back(row.second);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> by_city;
  for (const auto& row : rows) by_city.push_back(row.second);

  struct Order {
    const char* name;
    const std::vector<uint32_t>* records;
  } orders[] = {{"record order", &by_record}, {"CITY order", &by_city}};
  std::printf("%zu live records, %zu distinct cities\n", rows.size(), cities.size());
  // The floor: the record reads of the sorted pass without any evaluation.
  for (int run = 0; run < 2; ++run) {
    auto start = Clock::now();
    for (uint32_t n : by_city) {
      if (!table.read_record(record, n)) return 1;
    }
    if (run == 1) {
      std::printf("%-13s %8.3f s\n", "reads only",
                  std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  for (const Order& o : orders) {
    uint64_t changes = 0;
    // Once to warm the page cache, then timed.
    if (pass(table, record, chain, *o.records, city, changes) < 0) return 1;
    double seconds = pass(table, record, chain, *o.records, city, changes);
    if (seconds < 0) return 1;
    std::printf("%-13s %8.3f s  %10.0f evaluations/s  %llu key changes\n", o.name, seconds,
                static_cast<double>(o.records->size()) / seconds, static_cast<unsigned long long>(changes));
  }
  return 0;
}
