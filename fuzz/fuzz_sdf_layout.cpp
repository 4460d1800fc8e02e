// SDF layout line: a record-specific SDF file (its first line names the key
// and the fields, the lines after it are data) applied to the fixture
// table. Its records change; the file layout of the table does not.
#include "db/database.h"
#include "fuzz/harness.h"
#include "transfer/sdf_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  Database& db = fuzz::fixture_database();
  const std::string path = fuzz::input_file("update.sdf", data, size);
  sdf_import_by_key(db, path);
  return 0;
}
