// The fixtures of small databases, for every layer's tests from db/ up: a
// table written with the table layer's own writer, a definition for it,
// loaded (TestDatabase, in a folder the test owns; LoadedTable, in a fresh
// folder of its own, records given as stored bytes), the records of a
// table file read back as bytes, a limit on the size of files written, and
// the FieldTyper through which a ScriptedUi types into a database's record
// form.
#ifndef TALLY_TESTING_TEST_DATABASE_H_
#define TALLY_TESTING_TEST_DATABASE_H_

#include <sys/resource.h>

#include <csignal>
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
  int decimals = 0;
  std::string calc;  // A "(" line of the definition when not empty (LoadedTable).
};

struct RowSpec {
  std::vector<std::string> values;  // One per field, padded by set_field.
  bool deleted = false;
};

struct IndexSpec {
  std::string file;  // Name inside the folder.
  std::string key;   // Key expression.
};

// Writes `name`.dbf with the fields and rows into `dir`; answers its path.
std::string write_table(const TempDir& dir, const std::string& name, const std::vector<FieldSpec>& fields,
                        const std::vector<RowSpec>& rows);
// Makes a new table file at `path` with `fields` and `records` (flag and
// data each, as stored).
void write_table(const std::string& path, const std::vector<FieldSpec>& fields,
                 const std::vector<std::string>& records);

// One record as stored: flag then data.
inline std::string live(const std::string& data) { return " " + data; }
inline std::string deleted(const std::string& data) { return "*" + data; }

// The records of the table file at `path`, each as its flag and data, as
// many as its header counts (empty when the header cannot be read).
std::vector<std::string> table_records(const std::string& path);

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

// A definition T.hdc naming T.DBF (and T.IDX with `index_key` when given) in
// a fresh folder, its table holding `records` (as stored), loaded into `db`;
// the definition gives each field its type, length and calculation.
class LoadedTable {
 public:
  LoadedTable(const std::vector<FieldSpec>& fields, const std::vector<std::string>& records,
              const std::string& index_key = "");

  // (Re)loads the definition; with an index key the index is rebuilt so it
  // holds every live record.
  void load();
  std::vector<std::string> records() const { return table_records(table); }

  TempDir dir;
  std::string table;
  std::string index;
  std::string definition;
  Database db;
};

// Limits the size of the files this process may write for as long as it
// lives, as a full disk would: writes past the limit fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Types into the entry box of the named field of the record form of the
// database `source` answers at the time (nullptr: none), ASCII letter case
// ignored.
FieldTyper database_form_typer(std::function<const Database*()> source);

}  // namespace tally::testing

#endif  // TALLY_TESTING_TEST_DATABASE_H_
