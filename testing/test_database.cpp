#include "testing/test_database.h"

#include <gtest/gtest.h>

#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "support/ascii_case.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"

namespace tally::testing {

std::string write_table(const TempDir& dir, const std::string& name, const std::vector<FieldSpec>& fields,
                        const std::vector<RowSpec>& rows) {
  std::string path = dir.file(name + ".dbf");
  FileHandle file;
  EXPECT_TRUE(file.open(path, "w+b"));
  Table table(file, 3);
  for (const FieldSpec& f : fields) table.add_field(f.name, f.type, static_cast<uint8_t>(f.length));
  EXPECT_TRUE(table.write_header());
  RecordBuffer record(table);
  for (const RowSpec& row : rows) {
    record.clear();
    for (std::size_t i = 0; i < row.values.size(); ++i) record.set_field(static_cast<int>(i), row.values[i]);
    if (row.deleted) record.mark_deleted();
    EXPECT_TRUE(append_record(table, record));
  }
  return path;
}

TestDatabase::TestDatabase(const TempDir& dir, const std::vector<FieldSpec>& fields,
                           const std::vector<RowSpec>& rows, const std::vector<IndexSpec>& indices,
                           const std::string& name) {
  table_file_ = write_table(dir, name, fields, rows);
  std::string text = "DBF=" + table_file_ + "\n";
  for (const IndexSpec& index : indices) {
    // An empty file opens as an empty index; the rebuild below fills it.
    write_file(dir.file(index.file), "");
    text += "INDEX=" + dir.file(index.file) + " " + index.key + "\n";
  }
  int row = 3;
  for (const FieldSpec& f : fields) text += "N" + f.name + "\nC12\nR" + std::to_string(row++) + "\n";
  definition_ = dir.file(name + ".hdc");
  write_file(definition_, text);
  EXPECT_TRUE(db_.load_definition(definition_));
  if (!indices.empty()) {
    EXPECT_TRUE(db_.rebuild_indices());
  }
  clear_messages();
  clear_last_code();
}

FieldTyper database_form_typer(std::function<const Database*()> source) {
  return [source = std::move(source)](std::string_view name, const std::string& text) {
    const Database* db = source();
    if (db == nullptr || db->editor() == nullptr) return false;
    bool typed = false;
    for (const std::unique_ptr<FieldEditor>& item : db->editor()->field_editors()) {
      CalcFieldEditor* calc = item->as_calc();
      if (calc == nullptr || item->control() == nullptr) continue;
      if (equal_ignoring_ascii_case(name, db->table()->field(calc->field_index()).name())) {
        item->control()->text = text;
        typed = true;
      }
    }
    return typed;
  };
}

}  // namespace tally::testing
