// Expression: the text parsed against a record of the fixture table (so
// that field references resolve) and evaluated.
#include <string_view>

#include "db/database.h"
#include "dbf/table.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  Database& db = fuzz::fixture_database();
  db.table()->read_record(*db.record_buffer(), 1);
  Expression expression(*db.record_buffer(), db.environment());
  if (!expression.parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  Value value;
  expression.evaluate(value);
  return 0;
}
