// A table with its memo file, loaded as the programs load a table named in
// place of a definition: the input is the table's length (4 bytes, little
// endian), the table, then the memo file (kept as both T.dbt and T.fpt, so
// that either dialect finds it). The definition is written from the table's
// header, the table loaded with the lock exclusive, every record (up to a
// bound) read with its memos, then the first record written back with a
// new memo, a record added, one deleted and undeleted, and each change
// undone, as the window program does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/database.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "fuzz/harness.h"
#include "support/file_handle.h"
#include "support/little_endian.h"

namespace {

void put(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  if (size < 4) return 0;
  const std::size_t table_size = std::min<std::size_t>(get_le32(data), size - 4);
  const uint8_t* table_bytes = data + 4;
  const uint8_t* memo_bytes = table_bytes + table_size;
  const std::size_t memo_size = size - 4 - table_size;

  const std::string folder = fuzz::scratch_folder() + "/loaded";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  const std::string table_path = folder + "/T.dbf";
  put(table_path, table_bytes, table_size);
  put(folder + "/T.dbt", memo_bytes, memo_size);
  put(folder + "/T.fpt", memo_bytes, memo_size);
  const std::string definition = folder + "/T.hdc";
  {
    FileHandle file;
    if (!file.open(table_path, "rb")) return 0;
    Table header(file, 3);
    if (!header.read_header() || !Database::write_definition_from_table(header, definition, table_path)) return 0;
  }

  Database db;
  db.set_keep_undo(true);
  if (!db.load_definition(definition, LockMode::kExclusive)) return 0;
  Table& table = *db.table();
  RecordBuffer buffer(table);
  std::string text;
  const uint32_t last = std::min<uint32_t>(table.record_count(), 64);
  for (uint32_t n = 1; n <= last; ++n) {
    if (!table.read_record(buffer, n)) break;
    for (int i = 0; i < table.field_count(); ++i) {
      buffer.field_ref(i).text();
      if (is_memo_field(table.field(i))) memo_text(buffer, i, text);
    }
  }

  // The changes the record form makes: each one undone at once.
  int memo_field = -1;
  for (int i = 0; i < table.field_count() && memo_field < 0; ++i)
    if (is_memo_field(table.field(i))) memo_field = i;
  MemoTexts memos;
  if (memo_field >= 0) memos.emplace_back(memo_field, "a new memo\r\nof two lines");
  if (table.record_count() > 0 && table.read_record(buffer, 1)) {
    const std::string stored(buffer.stored(), buffer.stored_size());
    if (db.write_record(1, stored, memos) != ChangeStatus::kFailed) db.undo();
    if (db.set_deleted(1, true) != ChangeStatus::kFailed) db.undo();
  }
  RecordBuffer blank(table);
  if (db.append_record(std::string(blank.stored(), blank.stored_size()), memos) != ChangeStatus::kFailed) db.undo();
  return 0;
}
