#include "db/key_order_selection.h"

#include "db/criterion.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "index/ordered_walk.h"
#include "support/progress.h"

namespace tally {

SelectionEnd select_in_key_order(IndexFile& index, Table& table, Criterion& criterion,
                                 std::vector<std::uint32_t>& rows, ProgressTask* progress) {
  rows.clear();
  if (!index.is_open()) return SelectionEnd::kFailed;
  const std::size_t record_length = table.record_length();
  RecordBuffer& buffer = criterion.buffer();
  OrderedWalk walk(*index.tree(), &table, false);
  std::uint64_t walked = 0;
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const OrderedWalk::Slot& slot = walk.slot(s);
      for (std::size_t k = 0; k < slot.size(); ++k) {
        if (progress != nullptr && !progress->step(++walked)) return SelectionEnd::kCancelled;
        const std::uint32_t record = slot.records[k];
        if (record == 0) return SelectionEnd::kDone;
        if (!slot.readable[k]) return SelectionEnd::kFailed;
        const char* bytes = slot.bytes.data() + k * record_length;
        if (bytes[0] == kDeletedFlag) continue;
        if (criterion.active()) {
          buffer.assign_stored(bytes, record_length);
          bool selected = false;
          if (!criterion.test(selected)) return SelectionEnd::kFailed;
          if (!selected) continue;
        }
        rows.push_back(record);
      }
    }
  }
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first());
  return index.walk_failed() ? SelectionEnd::kFailed : SelectionEnd::kDone;
}

}  // namespace tally
