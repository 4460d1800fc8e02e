// Table header and records: the header and descriptors read as a table
// file of elsewhere, then every record (up to a bound) read and each field
// viewed, as a listing does, and decoded by its type as the browse grid,
// the expressions and the CSV export take it.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "dbf/field_codec.h"
#include "dbf/table.h"
#include "fuzz/harness.h"
#include "support/file_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::input_file("table.dbf", data, size);
  FileHandle file;
  if (!file.open(path, "rb")) return 0;
  Table table(file, 3);
  if (!table.read_header()) return 0;
  RecordBuffer buffer(table);
  const RecordCodec codec(table);
  std::string shown, scratch;
  // A header may count four billion records; the first ones show the path.
  const uint32_t last = std::min<uint32_t>(table.record_count(), 64);
  for (uint32_t n = 1; n <= last; ++n) {
    if (!table.read_record(buffer, n)) break;
    for (int i = 0; i <= table.field_count(); ++i) buffer.field_ref(i).text();
    const char* data = buffer.data();
    const std::size_t size = buffer.size();
    for (int i = 0; i < codec.field_count(); ++i) {
      codec.value(i, data, size);
      codec.expression_text(i, data, size, scratch);
      shown.clear();
      codec.append_shown(i, data, size, shown);
      // Every shown text fills its column exactly, whatever the bytes.
      if (shown.size() != static_cast<std::size_t>(codec.shown_width(i))) std::abort();
      codec.append_csv(i, data, size, shown);
    }
    shown.clear();
    codec.append_shown_fields(data, size, shown);
    codec.shows_as_stored(data, size);
  }
  return 0;
}
