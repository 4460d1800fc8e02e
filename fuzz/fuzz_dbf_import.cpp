// DBF import: the input as the source table of an import into the fixture
// table, by position and by field name, each replacing the fixture's
// records (so that the fixture does not grow from one input to the next).
#include "db/database.h"
#include "fuzz/harness.h"
#include "transfer/dbf_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  Database& db = fuzz::fixture_database();
  const std::string path = fuzz::input_file("source.dbf", data, size);
  dbf_import(db, "", true, path);
  dbf_import_by_name(db, "", true, path);
  return 0;
}
