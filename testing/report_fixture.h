// Fixtures of the report tests: a small database built in a temporary
// folder (table, definition, index files), and running a report text over
// it into an output file whose bytes the tests compare.
#ifndef TALLY_TESTING_REPORT_FIXTURE_H_
#define TALLY_TESTING_REPORT_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "db/database.h"

namespace tally::testing {

struct FieldSpec {
  std::string name;
  char type;
  int length;
};

struct RowSpec {
  std::vector<std::string> values;  // One per field, padded by set_field.
  bool deleted = false;
};

struct IndexSpec {
  std::string file;  // Name inside the folder.
  std::string key;   // Key expression.
};

// Writes `name`.dbf with the fields and rows into `dir`.
std::string write_table(const TempDir& dir, const std::string& name, const std::vector<FieldSpec>& fields,
                        const std::vector<RowSpec>& rows);

// A database loaded from a definition written for a table made with
// write_table; its indices are built and the first is current. Messages of
// the set-up are cleared.
class TestDatabase {
 public:
  TestDatabase(const TempDir& dir, const std::vector<FieldSpec>& fields, const std::vector<RowSpec>& rows,
               const std::vector<IndexSpec>& indices = {}, const std::string& name = "data");

  Database& db() { return db_; }
  const std::string& definition() const { return definition_; }
  const std::string& table_file() const { return table_file_; }

 private:
  Database db_;
  std::string definition_;
  std::string table_file_;
};

// Writes `text` as the report file "report.rep" of `dir`, runs it over
// `db` with `criterion` into "out.txt" and answers the output's bytes
// (empty when no output was written). `ok` receives run_report's answer.
// The last code is cleared first, as the command frame clears it before
// every command.
std::string run_text(const TempDir& dir, Database& db, const std::string& text, bool& ok,
                     const std::string& criterion = "");

}  // namespace tally::testing

#endif  // TALLY_TESTING_REPORT_FIXTURE_H_
