#include "report/run_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "db/criterion.h"
#include "report/report.h"
#include "report/report_output.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// What a progress display calls a report's detail pass.
constexpr const char* kReportProgress = "Running report";


// A record the detail pass cannot read stops the report. The table layer
// does not say why, so the run names the record.
bool read_failed(uint32_t n) { return report(1, "Error reading record %u", unsigned{n}); }

// Puts the cover record into the buffer: the first live record in record
// order, whatever index is current, or a blank record.
void load_cover_record(Table& table, RecordBuffer& buffer) {
  if (table.record_count() > 0 && goto_first(table, nullptr, true) && table.read_record(buffer, 0)) return;
  buffer.clear();
}

// The detail pass in the order of `index`. Entries of deleted records (an
// index out of step with the table) are passed over.
bool detail_by_index(const StatementList& detail, Table& table, RecordBuffer& buffer, IndexFile& index,
                     Criterion& criterion) {
  ProgressTask progress(kReportProgress, tree_live_count(*index.tree()));
  std::uint64_t visited = 0;
  for (bool more = goto_first(table, &index, true); more; more = goto_next(table, &index, true)) {
    progress.step(++visited);
    if (!table.read_record(buffer, 0)) return read_failed(table.current());
    if (buffer.is_deleted()) continue;
    if (!criterion.selects()) continue;
    if (!detail.run()) return false;
  }
  return !index.walk_failed();
}

// Reads a table's records in record order, a block at a time: one read
// call per block instead of a positioning and two reads per record. The
// table does not change while a report runs, so the block stays true.
class SequentialReader {
 public:
  explicit SequentialReader(Table& table)
      : table_(table),
        record_length_(table.record_length()),
        per_block_(static_cast<uint32_t>(std::max<std::size_t>(1, kBlockBytes / record_length_))),
        block_(try_make_array<char>(static_cast<std::size_t>(per_block_) * record_length_)) {}

  // Copies record n into `buffer`. REQUIRES: n counts up from 1 by one.
  bool read(uint32_t n, RecordBuffer& buffer) {
    if (block_ == nullptr) return table_.read_record(buffer, n);  // No memory for a block: one by one.
    if (n >= first_ + have_ || n < first_) {
      uint32_t want = std::min(per_block_, table_.record_count() - n + 1);
      first_ = n;
      have_ = table_.read_raw_records(n, want, block_.get());
      if (have_ == 0) return false;
    }
    const char* record = block_.get() + static_cast<std::size_t>(n - first_) * record_length_;
    buffer.set_deleted_flag(record[0]);
    std::memcpy(buffer.data(), record + 1, buffer.size());
    return true;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 18;

  Table& table_;
  const std::size_t record_length_;
  const uint32_t per_block_;
  std::unique_ptr<char[]> block_;
  uint32_t first_ = 0;  // Record number of the block's first record.
  uint32_t have_ = 0;   // Records in the block.
};

// The detail pass in record order over the live records. Every record is
// read, flag and data together (in blocks), instead of testing its flag
// first; deleted ones are then passed over. Afterwards the buffer and the
// current record are put where stepping over the live records alone leaves
// them: on the last live record, or, when there is none, on the cover
// record (blank) with no current record.
bool detail_by_record(const StatementList& detail, Table& table, RecordBuffer& buffer, Criterion& criterion) {
  const uint32_t count = table.record_count();
  SequentialReader reader(table);
  uint32_t last_live = 0;
  ProgressTask progress(kReportProgress, count);
  for (uint32_t n = 1; n <= count; ++n) {
    progress.step(n);
    if (!reader.read(n, buffer)) return read_failed(n);
    if (buffer.is_deleted()) continue;
    last_live = n;
    if (!criterion.selects()) continue;
    if (!detail.run()) return false;
  }
  if (last_live == 0) {
    buffer.clear();
    table.goto_record(0);
  } else if (!table.read_record(buffer, last_live)) {
    return read_failed(last_live);
  }
  return true;
}

}  // namespace

bool run_parsed_report(const Report& report, Database& database, std::string_view criterion_text) {
  Table& table = *database.table();
  RecordBuffer& buffer = *database.record_buffer();

  load_cover_record(table, buffer);
  if (report.cover() != nullptr && !report.cover()->run()) return false;

  if (report.detail() != nullptr && table.record_count() > 0) {
    Criterion criterion(buffer);
    if (!criterion.set(criterion_text)) return false;
    IndexFile* index = database.current_index();
    bool ok = index != nullptr ? detail_by_index(*report.detail(), table, buffer, *index, criterion)
                               : detail_by_record(*report.detail(), table, buffer, criterion);
    if (!ok) return false;
  }

  return report.total() == nullptr || report.total()->run();
}

bool output_differs(std::string_view target, std::string_view protected_name, const char* what,
                    const char* purpose) {
  std::error_code error;
  if (!std::filesystem::equivalent(std::filesystem::path(target), std::filesystem::path(protected_name), error)) {
    return true;
  }
  std::string shown_target(target);
  std::string shown_other(protected_name);
  return report(1, "Cannot %s %s: that file is the %s %s", purpose, shown_target.c_str(), what,
                shown_other.c_str());
}

bool output_spares_inputs(const Database& database, std::string_view target, std::string_view report_name,
                          const char* purpose) {
  if (!output_differs(target, report_name, "report file", purpose)) return false;
  if (!output_differs(target, database.table_name(), "table", purpose)) return false;
  for (const std::unique_ptr<IndexFile>& index : database.indices()) {
    if (!output_differs(target, index->path(), "index file", purpose)) return false;
  }
  return true;
}

bool run_report(Database& database, std::string_view criterion, std::string_view output_name,
                std::string_view report_name) {
  // Opening the output empties it, so it must not be one of the files the
  // report reads or the user's data.
  if (!output_spares_inputs(database, output_name, report_name, "write the report to")) return false;

  FileHandle report_file;
  if (!report_file.open(report_name, "r")) return false;
  FileHandle output_file;
  if (!output_file.open(output_name, "w")) return false;

  ReportOutput output(output_file);
  bool ok;
  {
    Report report;
    ok = report.parse(report_file, *database.record_buffer(), output) && run_parsed_report(report, database, criterion);
  }
  // The output holds the last of the text, and the stream's buffer can hide
  // a failed write until it is flushed.
  if (!output.finish()) ok = false;
  return ok;
}

}  // namespace tally
