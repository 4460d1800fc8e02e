/*
 * Makes table files and definitions for small test databases, and loads them. Both write_table
 * forms go through make_table, one setting field values and the other copying stored bytes. The
 * database fixtures write table and definition first, then load, then rebuild the indices, since a
 * rebuild needs the loaded definition and the records on disk. They end by clearing the messages,
 * so that a test starts with none from the set-up.
 */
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

namespace {

// Writes a new table at `path` with `fields`, then a record for each call
// of `fill` that answers true, as `fill` leaves the buffer (cleared first).
void make_table(const std::string& path, const std::vector<FieldSpec>& fields,
                const std::function<bool(RecordBuffer&)>& fill) {
  FileHandle file;
  ASSERT_TRUE(file.open(path, "w+b"));
  Table table(file, 3);
  for (const FieldSpec& f : fields)
    table.add_field(f.name, f.type, static_cast<uint8_t>(f.length), static_cast<uint8_t>(f.decimals));
  ASSERT_TRUE(table.write_header());
  // The header is read back from the file before the record buffer is made from the table.
  ASSERT_TRUE(table.read_header());
  RecordBuffer record(table);
  for (;;) {
    record.clear();
    // The answer is tested before appending, so the cleared buffer of the last round is not stored
    // as an extra record.
    if (!fill(record)) break;
    ASSERT_TRUE(append_record(table, record));
  }
}

}  // namespace

std::string write_table(const TempDir& dir, const std::string& name, const std::vector<FieldSpec>& fields,
                        const std::vector<RowSpec>& rows) {
  const std::string path = dir.file(name + ".dbf");
  std::size_t next = 0;
  make_table(path, fields, [&](RecordBuffer& record) {
    // next lives outside the lambda and counts across its calls; with no rows the first call
    // answers false and the table stays empty.
    if (next == rows.size()) return false;
    const RowSpec& row = rows[next++];
    // Values go by position. A row with fewer values than fields leaves the remaining ones as
    // clear() made them.
    for (std::size_t i = 0; i < row.values.size(); ++i) record.set_field(static_cast<int>(i), row.values[i]);
    if (row.deleted) record.mark_deleted();
    return true;
  });
  return path;
}

void write_table(const std::string& path, const std::vector<FieldSpec>& fields,
                 const std::vector<std::string>& records) {
  std::size_t next = 0;
  make_table(path, fields, [&](RecordBuffer& record) {
    if (next == records.size()) return false;
    const std::string& r = records[next++];
    // The expected size includes the deletion flag: fields of 4, 10 and 4 need 19 bytes. A wrong
    // size fails the test but does not stop the writing.
    EXPECT_EQ(r.size(), record.stored_size()) << r;
    record.assign_stored(r.data(), r.size());
    return true;
  });
}

std::vector<std::string> table_records(const std::string& path) {
  std::vector<std::string> out;
  FileHandle file;
  if (!file.open(path, "rb")) return out;
  Table table(file, 3);
  if (!table.read_header()) return out;
  RecordBuffer buffer(table);
  for (uint32_t n = 1; n <= table.record_count(); ++n) {
    // Records are numbered from 1. A failed read ends the list early, so a result shorter than the
    // header's count means that a record could not be read.
    if (!table.read_record(buffer, n)) break;
    // Built with an explicit length, so zero bytes within a record are kept.
    out.emplace_back(buffer.stored(), buffer.stored_size());
  }
  return out;
}

LoadedTable::LoadedTable(const std::vector<FieldSpec>& fields, const std::vector<std::string>& records,
                         const std::string& index_key) {
  table = dir.file("T.DBF");
  index = dir.file("T.IDX");
  definition = dir.file("T.hdc");
  std::string text = "DBF=" + table + "\n";
  if (!index_key.empty()) text += "INDEX=" + index + " " + index_key + "\n";
  int row = 3;
  for (const FieldSpec& f : fields) {
    // A first field NAME of type C and length 10 gives the lines NNAME, TC, L10, C20 and R3; the
    // next field gets R4.
    text += "N" + f.name + "\nT" + std::string(1, f.type) + "\nL" + std::to_string(f.length) + "\nC20\nR" +
            std::to_string(row++) + "\n";
    // The calculation has to come directly after the lines of its own field, before the next N
    // line.
    if (!f.calc.empty()) text += f.calc + "\n";
  }
  write_file(definition, text);
  write_table(table, fields, records);
  // Loading is a void function of its own because the ASSERT macros return from their function and
  // cannot be used in a constructor.
  load();
}

void LoadedTable::load() {
  ASSERT_TRUE(db.load_definition(definition)) << ::testing::PrintToString(message_texts());
  // Without an index key the definition has no INDEX line, and there is nothing to rebuild.
  if (!db.indices().empty()) {
    ASSERT_TRUE(db.rebuild_indices());
  }
  clear_messages();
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
  // Unlike LoadedTable's definition, this one has no T or L lines, and calc is not used.
  for (const FieldSpec& f : fields) text += "N" + f.name + "\nC12\nR" + std::to_string(row++) + "\n";
  definition_ = dir.file(name + ".hdc");
  write_file(definition_, text);
  // EXPECT rather than ASSERT, which a constructor does not allow; after a failure the set-up runs
  // on.
  EXPECT_TRUE(db_.load_definition(definition_));
  if (!indices.empty()) {
    EXPECT_TRUE(db_.rebuild_indices());
  }
  clear_messages();
  clear_last_code();
}

FieldTyper database_form_typer(std::function<const Database*()> source) {
  // The source is called at each typing, so a database loaded or replaced after the typer was
  // installed is the one typed into.
  return [source = std::move(source)](std::string_view name, const std::string& text) {
    const Database* db = source();
    if (db == nullptr || db->editor() == nullptr) return false;
    bool typed = false;
    for (const std::unique_ptr<FieldEditor>& item : db->editor()->field_editors()) {
      CalcFieldEditor* calc = item->as_calc();
      // Items that are not calc editors, or have no control to type into, are passed over.
      if (calc == nullptr || item->control() == nullptr) continue;
      if (equal_ignoring_ascii_case(name, db->table()->field(calc->field_index()).name())) {
        item->control()->text = text;
        // The loop goes on after a match, so a field shown in several boxes gets the text in each.
        typed = true;
      }
    }
    return typed;
  };
}

}  // namespace tally::testing
