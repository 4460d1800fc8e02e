// Fixtures of the transfer tests: a definition with its table (and index) in
// a fresh folder, loaded into a Database, and the helpers that write and
// read the records of table files as bytes.
#ifndef TALLY_TESTING_LOADED_TABLE_H_
#define TALLY_TESTING_LOADED_TABLE_H_

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/file_handle.h"
#include "testing/testing.h"
#include "db/database.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"

namespace tally::testing {

struct FieldLine {
  std::string name;
  int length;
  std::string calc;  // A "(" line when not empty.
  char type = 'C';
  int decimals = 0;
};

// One record as stored: flag then data.
inline std::string live(const std::string& data) { return " " + data; }
inline std::string deleted(const std::string& data) { return "*" + data; }

// The records of the table file at `path`, each as its flag and data, as
// many as its header counts (empty when the header cannot be read).
inline std::vector<std::string> table_records(const std::string& path) {
  std::vector<std::string> out;
  FileHandle file;
  if (!file.open(path, "rb")) return out;
  Table table(file, 3);
  if (!table.read_header()) return out;
  RecordBuffer buffer(table);
  for (uint32_t n = 1; n <= table.record_count(); ++n) {
    if (!table.read_record(buffer, n)) break;
    out.emplace_back(buffer.stored(), buffer.stored_size());
  }
  return out;
}

// Makes a new table file at `path` with `fields` (name, type, length) and
// `records` (flag and data each), with the table layer's own writer.
inline void write_table(const std::string& path, const std::vector<FieldLine>& fields,
                        const std::vector<std::string>& records) {
  FileHandle file;
  ASSERT_TRUE(file.open(path, "w+b"));
  Table table(file, 3);
  for (const FieldLine& f : fields)
    table.add_field(f.name, f.type, static_cast<uint8_t>(f.length), static_cast<uint8_t>(f.decimals));
  ASSERT_TRUE(table.write_header());
  ASSERT_TRUE(table.read_header());
  RecordBuffer buffer(table);
  for (const std::string& r : records) {
    ASSERT_EQ(r.size(), buffer.size() + 1) << r;
    buffer.assign_stored(r.data(), r.size());
    ASSERT_TRUE(append_record(table, buffer));
  }
}

// A definition T.hdc naming T.DBF (and T.IDX with `index_key` when given) in
// a fresh folder, its table holding `records`, loaded into `db`.
class LoadedTable {
 public:
  LoadedTable(const std::vector<FieldLine>& fields, const std::vector<std::string>& records,
              const std::string& index_key = "") {
    table = dir.file("T.DBF");
    index = dir.file("T.IDX");
    definition = dir.file("T.hdc");
    std::string text = "DBF=" + table + "\n";
    if (!index_key.empty()) text += "INDEX=" + index + " " + index_key + "\n";
    int row = 3;
    for (const FieldLine& f : fields) {
      text += "N" + f.name + "\nT" + std::string(1, f.type) + "\nL" + std::to_string(f.length) + "\nC20\nR" +
              std::to_string(row++) + "\n";
      if (!f.calc.empty()) text += f.calc + "\n";
    }
    write_file(definition, text);
    write_table(table, fields, records);
    load();
  }

  // (Re)loads the definition; with an index key the index is rebuilt so it
  // holds every live record.
  void load() {
    ASSERT_TRUE(db.load_definition(definition)) << ::testing::PrintToString(message_texts());
    if (!db.indices().empty()) {
      ASSERT_TRUE(db.rebuild_indices());
    }
    clear_messages();
  }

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

}  // namespace tally::testing

#endif  // TALLY_TESTING_LOADED_TABLE_H_
