#include "transfer/table_upkeep.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/database.h"
#include "dbf/codepage.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/error_sink.h"
#include "support/durable.h"
#include "support/file_handle.h"
#include "support/file_lock.h"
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

bool set_table_codepage(const std::string& table_path, const Codepage& page) {
  FileLock lock;
  if (!lock.acquire(table_path, LockMode::kExclusive) && lock.busy())
    return report(1, "%s is in use by another program", table_path.c_str());
  FileHandle file;
  if (!file.open(table_path, "r+b")) return false;
  Table table(file, 3);
  if (!table.read_header()) return false;
  // The .cpg first: a failure there leaves the header as it was.
  const std::string cpg = cpg_path(table_path);
  if (!page.cpg_text().empty()) {
    const std::string fresh = replacement_name(cpg);
    FileHandle out;
    if (!out.open(fresh, "wb")) return false;
    const bool written = out.write_text(page.cpg_text()) && std::fflush(out.stream()) == 0 &&
                         sync_descriptor(fileno(out.stream()));
    out.close();
    if (!written || !rename_into_place(fresh, cpg)) {
      std::remove(fresh.c_str());
      return report(1, "Could not write file %s", cpg.c_str());
    }
  }
  for (const char* extension : {".cpg", ".CPG"}) {
    const std::string other = cpg_path(table_path, extension);
    if (!page.cpg_text().empty() && other == cpg) continue;
    std::FILE* existing = std::fopen(other.c_str(), "rb");
    if (existing == nullptr) continue;
    char line[256];
    const bool read = std::fgets(line, sizeof line, existing) != nullptr;
    std::fclose(existing);
    const Codepage* named = read ? Codepage::by_cpg(line) : nullptr;
    if (named == &page) continue;
    if (std::remove(other.c_str()) != 0) return report(1, "Could not remove file %s", other.c_str());
    report(kNoError, "Removed %s, which named another code page", other.c_str());
  }
  const char mark = static_cast<char>(page.mark());
  if (::pwrite(fileno(file.stream()), &mark, 1, kCodepageMarkOffset) != 1 || !sync_descriptor(fileno(file.stream())))
    return report(1, "Error saving header");
  return true;
}

}  // namespace tally
