// SQL scripts: the loaded table's selected records as a script that a
// database engine runs as it is, making a table with real types and filling
// it (`tally export-sql t.hdc - | psql`, `| sqlite3 t.db`).
//
// Script, in UTF-8, lines ending in LF:
//   PostgreSQL  SET client_encoding and standard_conforming_strings; BEGIN;
//               CREATE TABLE; COPY table (columns) FROM stdin; one line per
//               record in COPY's text format (values separated by tabs,
//               backslash, tab, LF and CR escaped as \\ \t \n \r, NULL as
//               \N), ended by "\."; the CREATE INDEX statements; COMMIT.
//   SQLite      BEGIN; CREATE TABLE; INSERT INTO table VALUES (...),(...)
//               of up to kSqliteRowsPerInsert rows each (text in single
//               quotes, a quote doubled); the CREATE INDEX statements;
//               COMMIT.
// One transaction: a script that fails anywhere (a table of that name
// exists already) leaves the database as it was.
//
// Column types, by the column kind of transfer/export_value.h:
//   kind       PostgreSQL                          SQLite
//   kText      varchar(length)                     TEXT
//   kInteger   integer (precision <= 9, and the    INTEGER (NUMERIC past 18
//              32-bit I), bigint (<= 18), else     digits)
//              numeric(precision, 0)
//   kDecimal   numeric(precision, decimals)        REAL
//   kDouble    double precision                    REAL
//   kDate      date                                DATE, ISO text YYYY-MM-DD
//   kTimestamp timestamp                           DATETIME, ISO text
//   kLogical   boolean                             BOOLEAN, 1 or 0
// Every empty value is NULL. Names are lower case (PostgreSQL folds
// unquoted names to it, so `SELECT custno` finds the column), in double
// quotes when they are not a plain name ([a-z_][a-z0-9_]*) or are a
// reserved word of either dialect; a name a column already has gets _2,
// _3, ... after it.
#ifndef TALLY_TRANSFER_SQL_EXPORT_H_
#define TALLY_TRANSFER_SQL_EXPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "transfer/export_value.h"

namespace tally {

class Database;

enum class SqlDialect { kPostgres, kSqlite };

// Rows of one INSERT statement in a SQLite script.
inline constexpr int kSqliteRowsPerInsert = 500;

struct SqlExportOptions {
  SqlDialect dialect = SqlDialect::kPostgres;
  // The SQL table's name as given (quoted where needed); empty: the table
  // file's name without folder and extension, in lower case.
  std::string table_name;
  // CREATE INDEX for each index of the definition whose key is a field,
  // or STRUPR / STRLWR / TRUNC of one (upper(), lower(), the field).
  bool create_indexes = false;
  // A file the export must not write over besides the table and its
  // indices (the loaded definition); empty for none.
  std::string definition_path;
};

// Writes the script for the selected records of `db` (in the order of the
// current index, record order without deleted records when there is
// none) to `file_name`, built beside it and put in place when complete
// (transfer/export_file.h). Everything is checked before the file is
// opened: the target (the table, an index file, the loaded definition:
// refused as db/output_guard.h says), the
// criterion (reported by the parser), the name ("The table name must not be
// empty"), the columns ("No field of %s can be exported"). A write that
// fails is "Problem writing file %s". On failure nothing is left under
// `file_name`.
bool sql_export(Database& db, std::string_view criterion, std::string_view file_name,
                const SqlExportOptions& options);

// The parts of the script, for the tests.
// `name` as a SQL identifier: as it is, or in double quotes (a quote
// doubled) when it is no plain lower-case name or a reserved word.
std::string sql_identifier(std::string_view name);
// The declared type of `column` in `dialect`.
std::string sql_column_type(const ExportColumn& column, SqlDialect dialect);
// The indexed expression for an index key over `columns` (their SQL names
// in `names`), or false when the key is none of those the dialects index.
bool sql_index_expression(std::string_view key_text, const std::vector<ExportColumn>& columns,
                          const std::vector<std::string>& names, std::string& expression);

}  // namespace tally

#endif  // TALLY_TRANSFER_SQL_EXPORT_H_
