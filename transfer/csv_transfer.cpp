#include "transfer/csv_transfer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/criterion.h"
#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "transfer/walk_selected.h"
#include "transfer/sdf_transfer.h"

namespace tally {

namespace {

// Bytes of rows gathered before they are written.
constexpr std::size_t kWriteBlockBytes = 1 << 20;

// A column of an export: field `field`, decoded as text (C, V) straight
// from its bytes, or by its codec.
struct Column {
  int field;
  bool text;
  const char* name;
  bool warned = false;  // An invalid value was reported for this column.
};

// The bytes that make a value need quotes. One look-up per byte: a search
// for each of the four would cost four passes over every value written.
constexpr std::array<bool, 256> kQuoted = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

bool needs_quotes(std::string_view value) {
  bool quoted = false;
  for (char c : value) quoted |= kQuoted[static_cast<unsigned char>(c)];
  return quoted;
}

// Appends `value` to `out` as one CSV value.
void append_value(std::string_view value, std::string& out) {
  if (!needs_quotes(value)) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}


bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}


// Writes the rows of an export, a block at a time.
class RowWriter {
 public:
  RowWriter(FileHandle& file, std::string name) : file_(file), name_(std::move(name)) {
    block_.reserve(kWriteBlockBytes + 4096);
  }
  std::string& block() { return block_; }
  bool end_row() {
    block_ += "\r\n";
    return block_.size() < kWriteBlockBytes || flush();
  }
  bool flush() {
    if (!block_.empty() && std::fwrite(block_.data(), 1, block_.size(), file_.stream()) != block_.size())
      return report(1, "Problem writing file %s", name_.c_str());
    block_.clear();
    return true;
  }
  bool finish() {
    if (!flush()) return false;
    if (std::fflush(file_.stream()) != 0 || std::ferror(file_.stream()) != 0)
      return report(1, "Problem writing file %s", name_.c_str());
    return true;
  }

 private:
  FileHandle& file_;
  std::string name_;
  std::string block_;
};

// The rows of a CSV file, one at a time, as raw values (bytes as in the
// file, quotes undone).
class RowReader {
 public:
  explicit RowReader(std::FILE* f) : f_(f) {}

  // The next row into `values`; false at the end of the file. A malformed
  // row sets `error` (and answers true).
  bool next(std::vector<std::string>& values, std::string& error) {
    values.clear();
    error.clear();
    int c = get();
    if (c == EOF) return false;
    row_line_ = line_;
    std::string value;
    while (true) {
      value.clear();
      if (c == '"') {
        while (true) {
          c = get();
          if (c == EOF) {
            error = "a quoted value is not closed";
            return true;
          }
          if (c == '"') {
            c = get();
            if (c != '"') break;
          }
          if (c == '\n') ++line_;
          value += static_cast<char>(c);
        }
        if (c != ',' && c != '\n' && c != '\r' && c != EOF) {
          error = "text after the closing quote of a value";
          skip_row(c);
          return true;
        }
      } else {
        while (c != ',' && c != '\n' && c != '\r' && c != EOF) {
          value += static_cast<char>(c);
          c = get();
        }
      }
      values.push_back(value);
      if (c == ',') {
        c = get();
        continue;
      }
      end_row(c);
      return true;
    }
  }

  // The line the last row started on (1 for the first).
  unsigned row_line() const { return row_line_; }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  int get() { return getc_unlocked(f_); }

  // After the CR or LF (or end) that ended a row.
  void end_row(int c) {
    if (c == '\r') {
      const int n = get();
      if (n != '\n' && n != EOF) ungetc(n, f_);
    }
    if (c != EOF) ++line_;
  }

  void skip_row(int c) {
    while (c != '\n' && c != '\r' && c != EOF) c = get();
    end_row(c);
  }

  std::FILE* f_;
  unsigned line_ = 1;
  unsigned row_line_ = 1;
};

}  // namespace

bool csv_export(Database& db, std::string_view criterion, std::string_view file_name, const Codepage& encoding) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;
  FileHandle out;
  if (!out.open(name, "wb")) return false;

  const Table& table = *db.table();
  const Codepage& page = db.codepage();
  const RecordCodec codec(table);
  // The table's bytes go out as they are when they are already in the
  // file's code page.
  const bool same_page = &page == &encoding;
  std::vector<Column> columns;
  RowWriter writer(out, name);
  std::string text;     // A text decoded.
  std::string in_page;  // And encoded in the file's page.
  // Appends text in the table's page to the row, in the file's page. False
  // when the file's page cannot hold one of its characters.
  auto append_text = [&](std::string_view bytes, std::string& row) -> bool {
    if (is_ascii(bytes) || (same_page && !page.is_utf8())) {
      append_value(bytes, row);
      return true;
    }
    if (encoding.is_utf8()) {
      // Decoded straight into the row; quoted afterwards in the rare case
      // that the text needs it.
      const std::size_t start = row.size();
      page.decode(bytes, row);
      if (needs_quotes(std::string_view(row).substr(start))) {
        text.assign(row, start, std::string::npos);
        row.resize(start);
        append_value(text, row);
      }
      return true;
    }
    text.clear();
    page.decode(bytes, text);
    in_page.clear();
    if (!encoding.encode(text, in_page, nullptr)) return false;
    append_value(in_page, row);
    return true;
  };
  for (int i = 0; i < table.field_count(); ++i) {
    const FieldSlot& slot = codec.slot(i);
    // _NullFlags is no column: its bits are in the other columns' values.
    if (slot.system) continue;
    const bool plain_text = codec.stores_text(i) && (slot.type == 'C') && slot.null_bit < 0;
    columns.push_back(Column{i, plain_text, table.field(i).name()});
    if (columns.size() > 1) writer.block() += ',';
    if (!append_text(table.field(i).name(), writer.block()))
      return report(1, "Field name %s holds a character that %s cannot hold", table.field(i).name(),
                    std::string(encoding.name()).c_str());
  }
  if (!writer.end_row()) return false;

  const RecordBuffer& buffer = *db.record_buffer();
  // A table without records gets the header row alone; a read failure keeps
  // the rows written before it.
  const WalkEnd end = walk_selected(db, selection, "Exporting records", [&](const RecordOrder& order) -> bool {
    std::string& row = writer.block();
    for (std::size_t k = 0; k < columns.size(); ++k) {
      Column& c = columns[k];
      if (k > 0) row += ',';
      std::string_view bytes;
      if (c.text) {
        const FieldSlot& slot = codec.slot(c.field);
        const std::size_t at = std::min<std::size_t>(slot.offset, buffer.size());
        bytes = std::string_view(buffer.data() + at, std::min<std::size_t>(slot.length, buffer.size() - at));
        // The text ends at a NUL (the padding some writers use); trailing
        // blanks are padding.
        bytes = bytes.substr(0, bytes.find('\0'));
        while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
      } else {
        const FieldValue v = codec.append_csv(c.field, buffer.data(), buffer.size(), row);
        if (v.kind == ValueKind::kInvalid && !c.warned) {
          // Exported empty, and said so once for the column.
          c.warned = true;
          std::string shown;
          for (char ch : v.text) shown += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
          report(kNoError, "Field %s of record %u holds %s, which is not a valid value: exported empty (and so is every such value of the field)",
                 c.name, static_cast<unsigned>(order.record()), page.decode(shown).c_str());
        }
        if (v.kind != ValueKind::kText) continue;
        bytes = v.text;
      }
      if (!append_text(bytes, row)) {
        writer.flush();
        return report(1, "Record %u: field %s holds a character that %s cannot hold",
                      static_cast<unsigned>(order.record()), c.name, std::string(encoding.name()).c_str());
      }
    }
    return writer.end_row();
  });
  if (end == WalkEnd::kStopped) return false;
  if (end == WalkEnd::kReadFailed) {
    writer.finish();
    return false;
  }
  return writer.finish();
}

bool csv_import(Database& db, bool overwrite, std::string_view file_name, const Codepage& encoding) {
  const std::string name(file_name);
  if (!output_differs(file_name, db.table_name(), "table", "import from")) return false;
  FileHandle in;
  if (!in.open(name, "rb")) return false;
  std::FILE* f = in.stream();
  RowReader reader(f);
  std::vector<std::string> values;
  std::string error;
  if (!reader.next(values, error)) return report(1, "%s is empty!", name.c_str());
  if (!error.empty()) return report(1, "Line %u: %s", reader.row_line(), error.c_str());
  // A byte order mark before the header row is no part of it (nor the quotes
  // of a first name quoted after it). Taken off the value rather than the
  // stream, which may be a pipe.
  if (values[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
    values[0].erase(0, 3);
    if (values[0].size() >= 2 && values[0].front() == '"' && values[0].back() == '"')
      values[0] = values[0].substr(1, values[0].size() - 2);
  }

  Table& table = *db.table();
  // Column k's field, or -1.
  std::vector<int> fields;
  for (const std::string& header : values) {
    std::string n = encoding.is_utf8() ? header : encoding.decode(header);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    while (!n.empty() && n.front() == ' ') n.erase(0, 1);
    const int field = table.field_index(n);
    if (field < 0 || field >= table.field_count()) {
      report(kNoError, "Column %s is not a field of %s: skipped", n.c_str(), db.table_name().c_str());
      fields.push_back(-1);
    } else {
      fields.push_back(field);
    }
  }
  const std::size_t width = fields.size();
  if (!begin_import(db, overwrite)) return false;

  RecordBuffer& buffer = *db.record_buffer();
  RecordAppender appender(table, db.table_change_held());
  const Codepage& page = db.codepage();
  const RecordCodec codec(table);
  const int this_year = current_year();
  std::string text, bytes, message;
  // All or nothing: a bad row leaves the table as it was.
  auto stop = [&](const char* format_text, auto... args) {
    report(1, format_text, args...);
    appender.abandon();
    return end_import(db, false);
  };
  while (reader.next(values, error)) {
    const unsigned line = reader.row_line();
    if (!error.empty()) return stop("Line %u: %s", line, error.c_str());
    // A line with nothing on it is no row.
    if (values.size() == 1 && values[0].empty() && width != 1) continue;
    if (values.size() != width)
      return stop("Line %u: %zu values where the header row has %zu", line, values.size(), width);
    buffer.clear();
    for (std::size_t k = 0; k < width; ++k) {
      if (fields[k] < 0) continue;
      const std::string* value = &values[k];
      if (!encoding.is_utf8()) {
        text.clear();
        encoding.decode(values[k], text);
        value = &text;
      }
      if (!codec.store_text(fields[k], buffer.data(), buffer.size(), page, *value, this_year, message))
        return stop("Line %u: %s", line, message.c_str());
    }
    if (!appender.append(buffer)) return end_import(db, false);
  }
  if (reader.failed()) return stop("Problem reading file %s", name.c_str());
  return end_import(db, appender.finish());
}

}  // namespace tally
