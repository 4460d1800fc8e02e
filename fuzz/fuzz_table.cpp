// Table header and records: the header and descriptors read as a table
// file of elsewhere, then every record (up to a bound) read and each field
// viewed, as a listing does.
#include <algorithm>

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
  // A header may count four billion records; the first ones show the path.
  const uint32_t last = std::min<uint32_t>(table.record_count(), 64);
  for (uint32_t n = 1; n <= last; ++n) {
    if (!table.read_record(buffer, n)) break;
    for (int i = 0; i <= table.field_count(); ++i) buffer.field_ref(i).text();
  }
  return 0;
}
