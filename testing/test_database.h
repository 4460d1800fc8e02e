// Fixtures over the database layer: a small database built in a temporary
// folder (table, definition, index files) and loaded, and the FieldTyper
// through which a ScriptedUi types into a database's record form.
#ifndef TALLY_TESTING_TEST_DATABASE_H_
#define TALLY_TESTING_TEST_DATABASE_H_

#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"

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

// Types into the entry box of the named field of the record form of the
// database `source` answers at the time (nullptr: none), ASCII letter case
// ignored.
FieldTyper database_form_typer(std::function<const Database*()> source);

}  // namespace tally::testing

#endif  // TALLY_TESTING_TEST_DATABASE_H_
