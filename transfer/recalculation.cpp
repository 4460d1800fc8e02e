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

  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  RecordOrder order(db);
  order.show_progress("Recalculating");
  RecordOrder::Step step = order.first();
  if (step != RecordOrder::Step::kRecord) return false;
  for (; step == RecordOrder::Step::kRecord; step = order.next()) {
    bool selected = false;
    if (!selection.test(selected)) return false;
    if (selected) {
      if (!db.apply_calc(kCalcOnModify)) return false;
      if (!table.write_record(buffer, order.record())) return report(1, "%s", kSaveRecordError);
    }
    // Something reported while this record was worked on: it is written,
    // and the records after it are left as they are.
    if (last_code() != 0) return false;
  }
  return step == RecordOrder::Step::kEnd;
}

}  // namespace tally
