#include "transfer/recalculation.h"

#include "support/error_sink.h"
#include "db/database.h"
#include "dbf/table.h"
#include "transfer/record_appender.h"
#include "transfer/record_order.h"
#include "db/criterion.h"

namespace tally {

bool recalculate_all(Database& db, std::string_view criterion) {
  clear_last_code();
  Criterion selection(*db.record_buffer());
  if (!selection.set(criterion)) return false;

  // Worked on a copy of the table that takes its place once every record
  // is done: record numbers stay, and so do the indices' entries.
  if (!db.begin_table_replacement(true)) return false;
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  RecordOrder order(db);
  RecordOrder::Step step = order.first();
  bool ok = step == RecordOrder::Step::kRecord;
  for (; ok && step == RecordOrder::Step::kRecord; step = order.next()) {
    bool selected = false;
    if (!selection.test(selected)) {
      ok = false;
      break;
    }
    if (selected) {
      if (!db.apply_calc(kCalcOnModify)) {
        ok = false;
        break;
      }
      if (!table.write_record(buffer, order.record())) {
        report(1, "%s", kSaveRecordError);
        ok = false;
        break;
      }
    }
    // Something was reported while this record was worked on.
    if (last_code() != 0) ok = false;
  }
  if (ok && step != RecordOrder::Step::kEnd) ok = false;
  if (!ok) {
    db.abandon_table_replacement();
    return false;
  }
  return db.commit_table_replacement();
}

}  // namespace tally
