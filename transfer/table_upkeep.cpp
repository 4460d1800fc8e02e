#include "transfer/table_upkeep.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// The loaded table opened a second time, for reading, while the Database
// works on its replacement. The Database's lock covers it.
struct OldTable {
  FileHandle file;
  std::unique_ptr<Table> table;

  bool open(const std::string& name) {
    if (!file.open(name, "rb")) return false;
    table = try_make<Table>(file, 3);
    if (!table) return report_code(kOutOfMemory);
    return table->read_header();
  }
};

bool write_map(const std::string& path, const std::vector<uint32_t>& new_numbers) {
  FileHandle out;
  if (!out.open(path, "w")) return false;
  bool ok = true;
  for (std::size_t i = 0; ok && i < new_numbers.size(); ++i) {
    if (new_numbers[i] == 0) {
      ok = std::fprintf(out.stream(), "%zu -\n", i + 1) > 0;
    } else {
      ok = std::fprintf(out.stream(), "%zu %u\n", i + 1, new_numbers[i]) > 0;
    }
  }
  if (!ok || std::fflush(out.stream()) != 0 || std::ferror(out.stream()) != 0) {
    out.close();
    std::remove(path.c_str());
    return report(1, "Problem writing file %s", path.c_str());
  }
  return true;
}

}  // namespace

bool count_for_pack(Database& db, PackCounts& counts) {
  counts = PackCounts{};
  TableScan scan(*db.table(), TableScan::Which::kAll);
  TableScan::Step step;
  while ((step = scan.next()) == TableScan::Step::kRecord) {
    if (scan.stored()[0] == kDeletedFlag) {
      ++counts.removed;
    } else {
      ++counts.kept;
    }
  }
  if (step == TableScan::Step::kReadFailed) return report(1, "Problem reading record");
  return true;
}

bool pack_table(Database& db, std::string_view map_path, PackCounts& counts) {
  const std::string map(map_path);
  if (!map.empty() && !output_spares_database(db, map, "write the map to")) return false;
  if (!count_for_pack(db, counts)) return false;
  const uint32_t old_count = db.table()->record_count();
  std::vector<uint32_t> new_numbers;
  if (!map.empty()) {
    // Filled as the records are written; 0 for a removed one.
    new_numbers.assign(old_count, 0);
  }
  if (counts.removed == 0) {
    for (uint32_t n = 1; n <= static_cast<uint32_t>(new_numbers.size()); ++n) new_numbers[n - 1] = n;
    return map.empty() || write_map(map, new_numbers);
  }

  OldTable old;
  if (!old.open(db.table_name())) return false;
  db.hold_table_change("pack");
  if (!db.begin_table_replacement(false)) {
    db.release_table_change();
    return false;
  }
  Table& fresh = *db.table();
  RecordBuffer record(fresh);
  bool ok = record.size() + 1 == fresh.record_length();
  {
    RecordAppender appender(fresh, true);
    TableScan scan(*old.table, TableScan::Which::kLive);
    ProgressTask progress("Packing", old_count);
    TableScan::Step step = TableScan::Step::kEnd;
    uint32_t written = 0;
    while (ok && (step = scan.next_into(record)) == TableScan::Step::kRecord) {
      progress.step(scan.record());
      if (!appender.append(record)) ok = false;
      ++written;
      if (!new_numbers.empty()) new_numbers[scan.record() - 1] = written;
    }
    if (ok && step == TableScan::Step::kReadFailed) ok = report(1, "Problem reading record");
    if (ok) {
      ok = appender.finish();
    } else {
      appender.abandon();
    }
    counts.kept = written;
  }
  counts.removed = old_count - counts.kept;
  if (ok && !map.empty()) ok = write_map(map, new_numbers);
  if (!ok) {
    db.abandon_table_replacement();
    db.release_table_change();
    return report(1, "The pack was undone: %s is as it was", db.table_name().c_str());
  }
  // Makes the new table final together with its new indices, or undoes it.
  const bool rebuilt = db.rebuild_indices();
  const bool released = db.release_table_change();
  if (!rebuilt && !map.empty()) std::remove(map.c_str());
  return rebuilt && released;
}

}  // namespace tally
