#include "report/run_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>

#include "db/criterion.h"
#include "report/report.h"
#include "report/report_output.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "db/output_guard.h"
#include "index/index_file.h"
#include "index/ordered_walk.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// What a progress display calls a report's detail pass.
constexpr const char* kReportProgress = "Running report";


// A record the detail pass cannot read stops the report. The table layer
// does not say why, so the run names the record.
bool read_failed(uint32_t n) { return report(1, "Error reading record %u", unsigned{n}); }

// Runs `detail` for the live record in the buffer when `criterion` selects
// it. False when the report stops there: the detail failed, or a failure
// was reported while the criterion was evaluated (a lookup whose file
// cannot be opened), in which case the detail does not run.
bool run_detail_if_selected(const StatementList& detail, Criterion& criterion) {
  const FailureWatch watch;
  const bool selected = criterion.selects();
  if (watch.failed()) return false;
  return !selected || detail.run();
}

// Puts the cover record into the buffer: the first live record in record
// order, whatever index is current, or a blank record.
void load_cover_record(Table& table, RecordBuffer& buffer) {
  if (table.record_count() > 0 && goto_first(table, nullptr, true) && table.read_record(buffer, 0)) return;
  buffer.clear();
}

// The detail pass in the order of `index`. Entries of deleted records (an
// index out of step with the table) are passed over. The index is walked
// and the records read ahead on every core (OrderedWalk); the detail runs
// here, in key order, in one pass, as its totals and sections need.
bool detail_by_index(const StatementList& detail, Table& table, RecordBuffer& buffer, IndexFile& index,
                     Criterion& criterion) {
  ProgressTask progress(kReportProgress, tree_live_count(*index.tree()));
  std::uint64_t visited = 0;
  const std::size_t record_length = table.record_length();
  OrderedWalk walk(*index.tree(), &table, false);
  std::string note;
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const OrderedWalk::Slot& slot = walk.slot(s);
      for (std::size_t k = 0; k < slot.size(); ++k) {
        // The navigation stops at an entry of no record, as at the end.
        if (!table.goto_record(slot.records[k])) return true;
        if (!progress.step(++visited)) return report_cancelled();
        // An entry past the count while a change cut short waits in the
        // journal is that change's (an add killed before it wrote the
        // count): passed over, like an entry of a deleted record.
        if (table.current() > table.record_count() && index.interrupted_change_note(note)) continue;
        if (!slot.readable[k]) return read_failed(table.current());
        buffer.assign_stored(slot.bytes.data() + k * record_length, record_length);
        if (buffer.is_deleted()) continue;
        if (!run_detail_if_selected(detail, criterion)) return false;
      }
    }
  }
  table.goto_record(0);
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first(),
                      walk.failure_reported());
  return !index.walk_failed();
}

// The detail pass in record order over the live records. Every record is
// read, flag and data together (in blocks), instead of testing its flag
// first; deleted ones are then passed over. Afterwards the buffer and the
// current record are put where stepping over the live records alone leaves
// them: on the last live record, or, when there is none, on the cover
// record (blank) with no current record.
bool detail_by_record(const StatementList& detail, Table& table, RecordBuffer& buffer, Criterion& criterion) {
  const uint32_t count = table.record_count();
  // The table does not change while a report runs.
  TableScan scan(table, TableScan::Which::kAll);
  uint32_t last_live = 0;
  ProgressTask progress(kReportProgress, count);
  for (uint32_t n = 1; n <= count; ++n) {
    if (!progress.step(n)) return report_cancelled();
    if (scan.next_into(buffer) != TableScan::Step::kRecord) return read_failed(n);
    if (buffer.is_deleted()) continue;
    last_live = n;
    if (!run_detail_if_selected(detail, criterion)) return false;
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
    Criterion criterion(buffer, database.environment());
    if (!criterion.set(criterion_text)) return false;
    IndexFile* index = database.current_index();
    // An index another program's change left behind never leads silently.
    if (index != nullptr && !database.current_index_matches()) return false;
    bool ok = index != nullptr ? detail_by_index(*report.detail(), table, buffer, *index, criterion)
                               : detail_by_record(*report.detail(), table, buffer, criterion);
    if (!ok) return false;
  }

  return report.total() == nullptr || report.total()->run();
}

OutputGuard report_guard(const Database& database, std::string_view report_name, std::string_view criterion_file) {
  OutputGuard guard = database.output_guard();
  guard.protect(report_name, "report file").protect(criterion_file, "criterion file");
  return guard;
}

namespace {

// The report's statements are bound to their output when they are parsed,
// and the output file is opened only after the parse: the statements write
// to this sink, which passes everything on to the real output once there.
class LaterOutput : public ReportSink {
 public:
  void attach(ReportSink& target) { target_ = &target; }
  bool write(std::string_view text) override { return target_ != nullptr && target_->write(text); }
  bool tab_to(int16_t column) override { return target_ != nullptr && target_->tab_to(column); }
  bool new_lines(int16_t count) override { return target_ != nullptr && target_->new_lines(count); }
  int64_t column() const override { return target_ != nullptr ? target_->column() : 1; }

 private:
  ReportSink* target_ = nullptr;  // The output, once it is open.
};

}  // namespace

bool run_report(Database& database, std::string_view criterion, std::string_view output_name,
                std::string_view report_name, std::string_view criterion_file) {
  // Opening the output empties it, so it must not be one of the files the
  // report reads or the user's data.
  if (!report_guard(database, report_name, criterion_file).allows(output_name, "write the report to")) return false;

  FileHandle report_file;
  if (!report_file.open(report_name, "r")) return false;
  LaterOutput later;
  Report report;
  if (!report.parse(report_file, *database.record_buffer(), database.environment(), later)) return false;
  {
    Criterion check(*database.record_buffer(), database.environment());
    if (!check.set(criterion)) return false;
  }
  // Built beside the file it replaces, and put in its place only when the
  // report ran to its end.
  FileHandle output_file;
  if (!output_file.open_beside(output_name, "w")) return false;
  ReportOutput output(output_file);
  later.attach(output);
  bool ok = run_parsed_report(report, database, criterion);
  // The output holds the last of the text, and the stream's buffer can hide
  // a failed write until it is flushed.
  if (!output.finish()) ok = false;
  return ok && output_file.put_in_place();
}

}  // namespace tally
