// tally export-sql / export-xlsx: the selected records as a SQL script or a
// spreadsheet, with the status lines of the other exports on stderr.
//
// Both take a definition or a table, as every command over a definition
// does (is_table_path, db/database.h). The order (--index FILE | --no-index)
// and the criterion (--where) are those of the other exports.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/stdio_path.h"
#include "db/criterion.h"
#include "db/database.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/try_make.h"
#include "transfer/sql_export.h"
#include "transfer/xlsx_export.h"

namespace tally::cli {

namespace {

constexpr const char* kExportingLine = "Exporting records...";
constexpr const char* kOkLine = "..OK";

// The definition the user named, which an export must not write over;
// empty for a table (the loaded database guards the table itself).
std::string protected_definition(const std::string& argument) {
  return is_table_path(argument) ? std::string() : argument;
}

// The shared options, checked, and the definition loaded. Answers kExitOk,
// the usage status or kExitFailed.
int setup(Args& args, DatabaseOptions& options, Database& db) {
  if (int status = take_database_options(args, kOrderOptions | kWhereOption, options, 2, 2); status != kExitOk)
    return status;
  if (options.where.size() > kMaxCriterionLength) {
    report(1, "Selection criterion longer than %zu characters", kMaxCriterionLength);
    return kExitFailed;
  }
  return load_database(db, args.positional()[0], options) ? kExitOk : kExitFailed;
}

// Runs the export between its status line and "..OK", then hands what went
// to a temporary file to standard output.
template <typename Export>
int run_export(const Args& args, OutputPath& out, Export export_records) {
  if (!out.ready()) return kExitFailed;
  args.status(kExportingLine);
  if (!export_records() || !out.finish()) return kExitFailed;
  args.status(kOkLine);
  return kExitOk;
}

int run_export_sql(Args& args) {
  SqlExportOptions sql;
  std::string dialect = "postgres";
  args.take_option("--dialect", dialect);
  const bool named = args.take_option("--table", sql.table_name);
  sql.create_indexes = args.take_flag("--create-indexes");
  if (dialect == "postgres" || dialect == "postgresql") {
    sql.dialect = SqlDialect::kPostgres;
  } else if (dialect == "sqlite") {
    sql.dialect = SqlDialect::kSqlite;
  } else {
    report(1, "Unknown dialect %s: postgres or sqlite", dialect.c_str());
    return args.usage();
  }
  if (named && sql.table_name.empty()) {
    report(1, "The table name must not be empty");
    return args.usage();
  }
  DatabaseOptions options;
  Database db;
  if (int status = setup(args, options, db); status != kExitOk) return status;
  sql.definition_path = protected_definition(args.positional()[0]);
  OutputPath out(args.positional()[1]);
  return run_export(args, out, [&] { return sql_export(db, options.where, out.path(), sql); });
}

int run_export_xlsx(Args& args) {
  DatabaseOptions options;
  Database db;
  if (int status = setup(args, options, db); status != kExitOk) return status;
  XlsxExportOptions xlsx;
  xlsx.definition_path = protected_definition(args.positional()[0]);
  // A workbook is a zip archive, written with seeks: "-" goes through a
  // temporary file.
  OutputPath out(args.positional()[1], true);
  return run_export(args, out, [&] { return xlsx_export(db, options.where, out.path(), xlsx); });
}

const CommandRegistrar export_sql_command{
    {"export-sql",
     "DEF.hdc|TABLE.dbf OUT.sql [--dialect postgres|sqlite] [--table NAME] [--where EXPR] "
     "[--index FILE | --no-index] [--create-indexes]",
     "write the selected records as a SQL script that creates a typed table and fills it (PostgreSQL COPY "
     "or SQLite INSERTs, one transaction), in index order",
     &run_export_sql}};
const CommandRegistrar export_xlsx_command{
    {"export-xlsx", "DEF.hdc|TABLE.dbf OUT.xlsx [--where EXPR] [--index FILE | --no-index]",
     "write the selected records to a spreadsheet (.xlsx: a header row, numbers, dates and logicals typed), "
     "in index order",
     &run_export_xlsx}};

}  // namespace

}  // namespace tally::cli
