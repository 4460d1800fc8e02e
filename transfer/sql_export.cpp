/*
 * Turns the selected records of the open table into an SQL script that creates the table, fills it
 * and adds its indexes. Whatever can be refused without reading records, such as the output path,
 * the criterion or the names, is settled before the output file is opened. The rows then go from
 * the record walk into one text block that ScriptWriter writes out whenever it is full enough.
 * PostgreSQL gets its rows as COPY data and SQLite as INSERT statements of many rows, each with
 * its own escaping. The file is committed only after the last block has been written.
 */
#include "transfer/sql_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "db/criterion.h"
#include "db/database.h"
#include "db/output_guard.h"
#include "dbf/codepage.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "transfer/export_file.h"
#include "transfer/walk_selected.h"

namespace tally {

namespace {

// Bytes of script gathered before they are written: few enough that a
// program reading the script through a pipe (psql, sqlite3), whose buffer
// holds 64 KiB, never waits long for the next rows while this one makes
// them, many enough that the writes cost nothing.
constexpr std::size_t kWriteBlockBytes = 1 << 16;

// The reserved words of PostgreSQL and the keywords of SQLite, and the type
// names of both, in ASCII order: a name among them is quoted in either
// dialect, so that one rule serves both.
constexpr std::string_view kReserved[] = {
    "abort", "action", "add", "after", "all", "alter", "always", "analyse", "analyze", "and", "any", "array",
    "as", "asc", "asymmetric", "attach", "authorization", "autoincrement", "before", "begin", "between",
    "bigint", "binary", "bit", "boolean", "both", "by", "cascade", "case", "cast", "char", "character",
    "check", "coalesce", "collate", "collation", "column", "commit", "concurrently", "conflict",
    "constraint", "create", "cross", "current", "current_catalog", "current_date", "current_role",
    "current_schema", "current_time", "current_timestamp", "current_user", "database", "date", "dec",
    "decimal", "default", "deferrable", "deferred", "delete", "desc", "detach", "distinct", "do", "drop",
    "each", "else", "end", "escape", "except", "exclude", "exclusive", "exists", "explain", "extract",
    "fail", "false", "fetch", "filter", "first", "float", "following", "for", "foreign", "freeze", "from",
    "full", "generated", "glob", "grant", "greatest", "group", "grouping", "groups", "having", "if",
    "ignore", "ilike", "immediate", "in", "index", "indexed", "initially", "inner", "inout", "insert",
    "instead", "int", "integer", "intersect", "interval", "into", "is", "isnull", "join", "key", "last",
    "lateral", "leading", "least", "left", "like", "limit", "localtime", "localtimestamp", "match",
    "materialized", "national", "natural", "nchar", "no", "none", "normalize", "not", "nothing",
    "notnull", "null", "nullif", "nulls", "numeric", "of", "offset", "on", "only", "or", "order",
    "others", "out", "outer", "over", "overlaps", "overlay", "partition", "placing", "plan", "position",
    "pragma", "preceding", "precision", "primary", "query", "raise", "range", "real", "recursive",
    "references", "regexp", "reindex", "release", "rename", "replace", "restrict", "returning", "right",
    "rollback", "row", "rows", "savepoint", "select", "session_user", "set", "setof", "similar",
    "smallint", "some", "substring", "symmetric", "system_user", "table", "tablesample", "temp",
    "temporary", "text", "then", "ties", "time", "timestamp", "to", "trailing", "transaction", "treat",
    "trigger", "trim", "true", "unbounded", "union", "unique", "update", "user", "using", "vacuum",
    "values", "varchar", "variadic", "verbose", "view", "virtual", "when", "where", "window", "with",
    "without"};

// A word added out of place would be silently missed by the search and its column left unquoted;
// this stops the build instead. Note that '_' sorts before the lower-case letters.
static_assert(std::is_sorted(std::begin(kReserved), std::end(kReserved)), "binary search needs ASCII order");

// Finds lower-case words only. That is enough for sql_identifier, which quotes a name with any
// capital whatever this answers.
bool is_reserved(std::string_view name) {
  return std::binary_search(std::begin(kReserved), std::end(kReserved), name);
}

// Independent of the locale, and bytes outside A to Z pass unchanged, so the bytes of a UTF-8
// character are never altered.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The sizes are compared first, which keeps std::equal from reading past the end of b.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The bytes COPY's text format escapes, each with the letter after the
// backslash; 0 for every other byte.
constexpr std::array<char, 256> kCopyEscape = [] {
  // Value-initialised, so every byte not set below is 0 and means "copy as it is". A raw tab would
  // end the column, a raw line feed the row, and a raw backslash would start an escape.
  std::array<char, 256> t{};
  t['\\'] = '\\';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\r'] = 'r';
  return t;
}();

void append_copy_text(std::string_view text, std::string& out) {
  // Most texts need no escape: appended whole.
  std::size_t plain = 0;
  while (plain < text.size() && kCopyEscape[static_cast<unsigned char>(text[plain])] == 0) ++plain;
  // From here on each byte is looked at singly. A text of backslash and N comes out with the
  // backslash doubled, so it cannot be mistaken for the \N that marks a null.
  out.append(text.substr(0, plain));
  for (char c : text.substr(plain)) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise index before the
    // table.
    const char e = kCopyEscape[static_cast<unsigned char>(c)];
    if (e != 0) {
      out += '\\';
      out += e;
    } else {
      out += c;
    }
  }
}

// A SQLite string literal. A CR goes in as char(13) outside the quotes:
// the sqlite3 shell takes a CR before a line end off the line it reads,
// inside a literal too.
void append_quoted_literal(std::string_view text, std::string& out) {
  // Example: it's, a CR, then ok becomes ('it''s'||char(13)||'ok'). Without a CR there is neither
  // concatenation nor parentheses.
  std::size_t plain = 0;
  while (plain < text.size() && text[plain] != '\'' && text[plain] != '\r') ++plain;
  // Searching from `plain` is enough, as the part before it holds no CR. The answer is needed now
  // because the opening parenthesis comes before the text.
  const bool has_cr = text.find('\r', plain) != std::string_view::npos;
  if (has_cr) out += '(';
  out += '\'';
  out.append(text.substr(0, plain));
  for (char c : text.substr(plain)) {
    if (c == '\r') {
      // Closes the literal, joins the CR and opens a new literal, so a CR at the very end just
      // leaves an empty literal behind it.
      out += "'||char(13)||'";
      continue;
    }
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  if (has_cr) out += ')';
}

// Writes the script a block at a time.
class ScriptWriter {
 public:
  // The stream is borrowed and not closed here. The 4096 bytes beyond the threshold let the row
  // that crosses it usually fit without the block being reallocated.
  ScriptWriter(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {
    block_.reserve(kWriteBlockBytes + 4096);
  }
  // The reference stays good across flushes, since flush empties this same string; sql_export
  // holds on to it from the header to COMMIT.
  std::string& block() { return block_; }
  // Writes the block once it is full enough.
  bool maybe_flush() { return block_.size() < kWriteBlockBytes || flush(); }
  // An empty block succeeds without writing. On a short write the block is kept and false
  // returned, and the caller has to give up, because part of it may already be in the file.
  bool flush() {
    if (!block_.empty() && std::fwrite(block_.data(), 1, block_.size(), f_) != block_.size())
      return report(1, "Problem writing file %s", name_.c_str());
    block_.clear();
    return true;
  }

 private:
  std::FILE* f_;
  std::string name_;
  std::string block_;
};

// The lower-case name of the table file without folder and extension.
std::string default_sql_table_name(const std::string& table_path) {
  return lower(std::filesystem::path(table_path).stem().string());
}

// A name made of what a plain identifier holds: other characters become
// '_', and a name that would start with a digit gets a '_' first.
std::string plain_name(std::string_view text) {
  // Works byte by byte: "Cust-No" becomes cust_no, "2nd" becomes _2nd, and a character of two
  // UTF-8 bytes becomes two underscores.
  std::string out;
  for (char c : text) {
    const char l = ascii_lower(c);
    out += (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' ? l : '_';
  }
  // Covers the empty text too, which becomes "_".
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  return out;
}

// `name`, or name_2, name_3, ... when `taken` has it already (ASCII case
// ignored); the result is added to `taken`.
std::string distinct_name(std::string name, std::vector<std::string>& taken) {
  // The numbered candidates are checked as well, not only the first: the names a, a, a_2 come out
  // as a, a_2, a_2_2.
  auto is_taken = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return same_name(t, n); });
  };
  std::string candidate = name;
  for (int k = 2; is_taken(candidate); ++k) candidate = name + "_" + std::to_string(k);
  taken.push_back(candidate);
  return candidate;
}

// Returns a view into the caller's text, so it is valid only as long as that text. Line ends are
// dropped at the back only.
std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

bool is_name_char(char c) {
  const char l = ascii_lower(c);
  return (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_';
}

}  // namespace

std::string sql_identifier(std::string_view name) {
  // A plain name is lower-case ASCII letters, digits and '_' with no digit in front. Capitals need
  // quotes because PostgreSQL folds unquoted names to lower case. So qty stays bare, while order,
  // Qty and 2nd are quoted, and a quote inside a name is doubled.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (plain && !is_reserved(name)) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string sql_column_type(const ExportColumn& column, SqlDialect dialect) {
  // For text the width counts, for the numeric kinds the number of digits.
  const int length = column.kind == ColumnKind::kText ? column.length : column.precision;
  const bool pg = dialect == SqlDialect::kPostgres;
  // A memo's text has no width.
  if (column.memo) return pg ? "text" : "TEXT";
  switch (column.kind) {
    case ColumnKind::kInteger:
      // A binary integer holds 32 bits, ten digits, which integer holds.
      if (length <= 9 || column.type == 'I') return pg ? "integer" : "INTEGER";
      // Nine digits fit 32 bits, whose limit is 2147483647, and eighteen fit 64 bits; one digit
      // more could overflow, hence numeric beyond that.
      if (length <= 18) return pg ? "bigint" : "INTEGER";
      return pg ? "numeric(" + std::to_string(length) + ",0)" : "NUMERIC";
    case ColumnKind::kDecimal:
      // The precision is raised to the scale where it is smaller: precision 2 with scale 3 gives
      // numeric(3,3).
      return pg ? "numeric(" + std::to_string(std::max(length, column.scale)) + "," + std::to_string(column.scale) +
                      ")"
                : "REAL";
    case ColumnKind::kDouble: return pg ? "double precision" : "REAL";
    case ColumnKind::kDate: return pg ? "date" : "DATE";
    case ColumnKind::kTimestamp: return pg ? "timestamp" : "DATETIME";
    case ColumnKind::kLogical: return pg ? "boolean" : "BOOLEAN";
    // PostgreSQL rejects varchar(0), so a column of no width gets 1.
    default: return pg ? "varchar(" + std::to_string(std::max(length, 1)) + ")" : "TEXT";
  }
}

// key   -> '(' key ')' | function key | '[' field ']' | field
// function -> STRUPR | STRLWR | TRUNC
bool sql_index_expression(std::string_view key_text, const std::vector<ExportColumn>& columns,
                          const std::vector<std::string>& names, std::string& expression) {
  // Peels one layer per turn. "STRUPR(NAME)" first loses the function and leaves "(NAME)", then
  // loses the parentheses and leaves "NAME", which gives upper(name) for a text column.
  std::string_view t = trimmed(key_text);
  // The one function applied on the way to the field: none, upper or lower.
  const char* function = nullptr;
  // The bound limits the layers removed. If any parentheses remain after eight turns, the name
  // check below turns the key down.
  for (int depth = 0; depth < 8; ++depth) {
    // The two parentheses need not belong together: "(A)+(B)" becomes "A)+(B", which fails the
    // name check below, so no wrong expression comes of it.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
      t = trimmed(t.substr(1, t.size() - 2));
      continue;
    }
    std::size_t word = 0;
    while (word < t.size() && is_name_char(t[word])) ++word;
    const std::string_view head = t.substr(0, word);
    // Something has to follow the word; a key that is just TRUNC is therefore looked up as a field
    // of that name. TRUNC itself adds nothing to the expression.
    if (word < t.size() && (same_name(head, "STRUPR") || same_name(head, "STRLWR") || same_name(head, "TRUNC"))) {
      if (same_name(head, "STRUPR")) function = "upper";
      if (same_name(head, "STRLWR")) function = "lower";
      t = trimmed(t.substr(word));
      continue;
    }
    break;
  }
  std::string_view field = t;
  if (field.size() >= 2 && field.front() == '[' && field.back() == ']') field = trimmed(field.substr(1, field.size() - 2));
  // Turns down what is more than one name, such as A+B, so the caller leaves the index out.
  if (field.empty() || !std::all_of(field.begin(), field.end(), is_name_char)) return false;
  // `columns` and `names` run in parallel: names[k] is the SQL name, already quoted where needed,
  // of columns[k].
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!same_name(columns[k].name, field)) continue;
    // upper and lower apply to text; on a column of another kind the function is dropped and the
    // bare column indexed.
    if (function != nullptr && columns[k].kind == ColumnKind::kText) {
      expression = std::string(function) + "(" + names[k] + ")";
    } else {
      expression = names[k];
    }
    return true;
  }
  return false;
}

bool sql_export(Database& db, std::string_view criterion, std::string_view file_name,
                const SqlExportOptions& options) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  if (!options.definition_path.empty() &&
      !output_differs(file_name, options.definition_path, "definition file", "export to"))
    return false;
  // Bound to the database's own record buffer, the one the rows are later taken from, so the
  // verdict and the exported values concern the same record.
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;
  const std::string table_name =
      options.table_name.empty() ? default_sql_table_name(db.table_name()) : options.table_name;
  if (table_name.empty()) return report(1, "The table name must not be empty");

  const Table& table = *db.table();
  const Codepage& page = db.codepage();
  ExportValues values(table, page);
  const std::vector<ExportColumn>& columns = values.columns();
  if (columns.empty()) return report(1, "No field of %s can be exported", db.table_name().c_str());
  const bool pg = options.dialect == SqlDialect::kPostgres;
  const std::string sql_table = sql_identifier(table_name);
  // `taken` holds the names before quoting and `names` the form for the script; comparing quoted
  // forms would let order and "order" pass as different.
  std::vector<std::string> taken;
  std::vector<std::string> names;
  for (const ExportColumn& c : columns) {
    // A field without a name (broken headers have them) is named by its place.
    const std::string name = c.name.empty() ? "field_" + std::to_string(c.field + 1) : lower(c.name);
    names.push_back(sql_identifier(distinct_name(name, taken)));
  }

  std::string indices;
  if (options.create_indexes) {
    // Starts with the table's name because tables and indexes share one namespace in both
    // databases.
    std::vector<std::string> index_names{table_name};
    for (const std::unique_ptr<IndexFile>& index : db.indices()) {
      std::string expression;
      const std::string stem = std::filesystem::path(index->file_name()).stem().string();
      // An index that cannot be expressed does not fail the export; a comment in the script tells
      // which one is missing and why.
      if (!sql_index_expression(index->key_text(), columns, names, expression)) {
        indices += "-- index " + index->file_name() + " left out: its key (" + std::string(trimmed(index->key_text())) +
                   ") is not a field or a function of one that SQL indexes\n";
        continue;
      }
      // For example, table customer with index file NAME.IDX gives customer_name, and a second
      // index of the same stem gives customer_name_2.
      const std::string index_name = distinct_name(plain_name(table_name) + "_" + plain_name(stem), index_names);
      indices += "CREATE INDEX " + sql_identifier(index_name) + " ON " + sql_table + " (" + expression + ");\n";
    }
  }

  ExportFile out(file_name);
  if (!out.open()) return false;
  ScriptWriter writer(out.stream(), name);
  // The same string the walk's callback appends to, so header, rows and closing lines stay in
  // order through the flushes.
  std::string& script = writer.block();
  script += "-- " + page.decode(std::filesystem::path(db.table_name()).filename().string()) +
            " as written by tally export-sql\n";
  // Makes PostgreSQL read the script as UTF-8 whatever encoding the session has set.
  if (pg) script += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
  script += "BEGIN;\nCREATE TABLE " + sql_table + " (\n";
  for (std::size_t k = 0; k < columns.size(); ++k) {
    script += "  " + names[k] + " " + sql_column_type(columns[k], options.dialect);
    script += k + 1 < columns.size() ? ",\n" : "\n";
  }
  script += ");\n";
  if (pg) {
    script += "COPY " + sql_table + " (";
    for (std::size_t k = 0; k < names.size(); ++k) script += (k > 0 ? ", " : "") + names[k];
    script += ") FROM stdin;\n";
  }

  const RecordBuffer& buffer = *db.record_buffer();
  std::string value;  // One value, before it is escaped.
  // Rows in the INSERT still open; 0 means that none is open. It outlives the callback so that the
  // code after the walk knows whether a closing semicolon is due.
  int rows_in_insert = 0;
  const WalkEnd end = walk_selected(db, selection, "Exporting records", [&](const RecordOrder& order) -> bool {
    std::string& row = writer.block();
    const uint32_t record = order.record();
    if (pg) {
      for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) row += '\t';
        // One string serves all values, so it is emptied first to keep the previous column's text
        // out of this one.
        value.clear();
        if (!values.value(k, buffer, record, value)) {
          row += "\\N";
        } else if (columns[k].kind == ColumnKind::kText) {
          append_copy_text(value, row);
        } else if (columns[k].kind == ColumnKind::kLogical) {
          row += value[0] == '1' ? 't' : 'f';
        } else {
          // Numbers, dates and timestamps go in unescaped, which relies on their text holding no
          // tab, line end or backslash.
          row += value;
        }
      }
      row += '\n';
    } else {
      // The first row opens the statement and later ones continue it: INSERT INTO t VALUES
      // (1,'a'), then ,(2,'b'), each on its own line.
      row += rows_in_insert == 0 ? "INSERT INTO " + sql_table + " VALUES\n(" : ",\n(";
      for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) row += ',';
        value.clear();
        if (!values.value(k, buffer, record, value)) {
          row += "NULL";
        } else if (columns[k].kind == ColumnKind::kText || columns[k].kind == ColumnKind::kDate ||
                   columns[k].kind == ColumnKind::kTimestamp) {
          // Dates need the quotes as much as text does: a bare 2024-01-05 would be computed as a
          // subtraction, giving 2018.
          append_quoted_literal(value, row);
        } else {
          row += value;
        }
      }
      row += ')';
      // Keeps a statement to a bounded number of rows. When the row count is an exact multiple,
      // the last INSERT is closed here and nothing is left to close after the walk.
      if (++rows_in_insert == kSqliteRowsPerInsert) {
        row += ";\n";
        rows_in_insert = 0;
      }
    }
    // Called between rows only, so a block ends with a whole row. A failed write returns false,
    // which stops the walk.
    return writer.maybe_flush();
  });
  // Returns without commit(). Any other end, even one without a single row, goes on to complete
  // the script.
  if (end == WalkEnd::kStopped || end == WalkEnd::kReadFailed) return false;
  if (pg) {
    // Ends the COPY data and is needed even when there are no rows. A text value of the same two
    // characters cannot end it early, as its backslash is doubled.
    script += "\\.\n";
  } else if (rows_in_insert > 0) {
    script += ";\n";
  }
  // Placed after the rows, so the indexes are built once over the loaded data instead of being
  // updated row by row.
  script += indices;
  script += "COMMIT;\n";
  // The order matters: if the last block cannot be written, commit() is not reached.
  return writer.flush() && out.commit();
}

}  // namespace tally
