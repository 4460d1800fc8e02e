/*
 * Builds the texts the main window shows from the command frame's present state. summarise returns
 * early when no definition is loaded, and otherwise fills the texts from the database, its table
 * and its current index. The costly part is the deleted count, which deleted_count takes from an
 * index where it can and from a scan of the table where it must. It leaves the table on the record
 * where it found it, since the summary reads the current record afterwards.
 */
#include "shell/loaded_summary.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "btree/btree.h"
#include "db/database.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "index/index_file.h"
#include "shell/command_frame.h"
#include "shell/menu.h"
#include "support/error_sink.h"

namespace tally {

namespace {

// Records read per block when the deletion flags are counted.
constexpr std::uint32_t kScanBlockRecords = 4096;

// The number of deleted records, when it can be known cheaply: from a
// usable index's live count, else by reading the flags of a small table.
std::optional<std::uint32_t> deleted_count(const Database& db) {
  Table& table = *db.table();
  const std::uint32_t total = table.record_count();
  std::vector<IndexFile*> usable;
  // The current index goes first, so its count is preferred to that of the others.
  if (db.current_index() != nullptr && db.current_index()->usable()) usable.push_back(db.current_index());
  for (const auto& index : db.indices())
    if (index->usable()) usable.push_back(index.get());
  for (IndexFile* index : usable) {
    const std::uint32_t live = tree_live_count(*index->tree());
    // With 12 records and 11 live entries, one is deleted. A live count above the total can't be
    // right for this table, and the next index is tried.
    if (live <= total) return total - live;
  }
  // The cast comes before the product, which could pass 32 bits: 50,000,000 records of 100 bytes
  // make 5,000,000,000.
  if (static_cast<unsigned long long>(total) * table.record_length() > kDeletedScanLimitBytes) return std::nullopt;
  const std::uint32_t keep = table.current();
  TableScan scan(table, TableScan::Which::kAll, std::size_t{kScanBlockRecords} * table.record_length());
  std::uint32_t deleted = 0;
  TableScan::Step step;
  while ((step = scan.next()) == TableScan::Step::kRecord)
    if (scan.stored()[0] == kDeletedFlag) ++deleted;
  // A scan that stopped for another reason than the end has counted just a part, so its number is
  // dropped.
  const bool complete = step == TableScan::Step::kEnd;
  table.goto_record(keep);
  if (!complete) return std::nullopt;
  return deleted;
}

std::string plural(std::uint32_t n, const char* one, const char* many) {
  return format("%u %s", n, n == 1 ? one : many);
}

}  // namespace

LoadedSummary summarise(const CommandFrame& frame) {
  LoadedSummary s;
  s.title = std::string(kMainWindowTitle);
  if (!frame.definition_loaded()) {
    s.table = "No header loaded";
    return s;
  }
  const Database& db = *frame.database();
  const std::string definition = std::filesystem::path(frame.header_name()).filename().string();
  s.title += " - " + definition;
  s.table = db.table_name();
  const std::uint32_t total = db.table()->record_count();
  s.records = plural(total, "record", "records");
  // An unknown count and a count of zero look the same to the user: no note is added.
  if (const std::optional<std::uint32_t> deleted = deleted_count(db); deleted && *deleted > 0)
    s.records += format(" (%u deleted)", *deleted);
  s.index = db.current_index() != nullptr ? "Index " + db.current_index()->file_name() : "No index";
  const std::uint32_t current = db.table()->current();
  s.record = current >= 1 && current <= total ? format("Record %u of %u", current, total) : "No current record";
  return s;
}

}  // namespace tally
