#include "transfer/recalculation.h"

#include "support/error_sink.h"
#include "db/database.h"
#include "dbf/table.h"
#include "transfer/record_appender.h"
#include "transfer/walk_selected.h"
#include "db/criterion.h"

namespace tally {

bool recalculate_all(Database& db, std::string_view criterion) {
  clear_last_code();
  Criterion selection(*db.record_buffer());
  if (!selection.set(criterion)) return false;

  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  // Something reported while a record was worked on: it is written, and the
  // records after it are left as they are.
  const WalkEnd end = walk_selected(
      db, selection, "Recalculating",
      [&](const RecordOrder& order) -> bool {
        if (!db.apply_calc(kCalcOnModify)) return false;
        if (!table.write_record(buffer, order.record())) return report(1, "%s", kSaveRecordError);
        return true;
      },
      OnReport::kStop);
  return end == WalkEnd::kDone;
}

}  // namespace tally
