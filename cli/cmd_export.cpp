// tally export-sql / export-xlsx: the selected records as a SQL script or a
// spreadsheet, with the status lines of the other exports on stderr.
//
// Both take a definition or a table: a table (a name ending in .dbf) is
// loaded through a starting definition made for it, as make-header writes
// one (every field, no index, the table's own code page), in a temporary
// folder that is removed afterwards. The order (--index FILE | --no-index)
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

bool has_extension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  std::string tail = path.substr(path.size() - extension.size());
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == extension;
}

// The definition a command loads for its first argument: the argument
// itself, or for a table one written for it in a temporary folder, which
// the destructor removes.
class DefinitionFor {
 public:
  DefinitionFor() = default;
  DefinitionFor(const DefinitionFor&) = delete;
  DefinitionFor& operator=(const DefinitionFor&) = delete;
  ~DefinitionFor() {
    if (folder_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  // False after a reported failure (the table cannot be read, the
  // definition not written).
  bool make(const std::string& argument) {
    if (!has_extension(argument, ".dbf")) {
      path_ = argument;
      given_definition_ = true;
      return true;
    }
    if (!table_path_usable(argument)) return false;
    FileHandle file;
    if (!file.open(argument, "rb")) return false;
    auto table = try_make<Table>(file, 3);
    if (!table) return report_code(kOutOfMemory), false;
    if (!table->read_header()) return false;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/tally-def-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return report(1, "Could not make a temporary folder for %s", argument.c_str());
    folder_ = folder;
    path_ = folder_ + "/table.hdc";
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(argument, error).string();
    return Database::write_definition_from_table(*table, path_, error ? argument : absolute);
  }
  const std::string& path() const { return path_; }
  // The definition the user named, which an export must not write over;
  // empty for a table.
  std::string protected_path() const { return given_definition_ ? path_ : std::string(); }

 private:
  std::string path_;
  std::string folder_;
  bool given_definition_ = false;
};

// The shared options, checked, and the definition loaded. Answers kExitOk,
// the usage status or kExitFailed.
int setup(Args& args, DatabaseOptions& options, DefinitionFor& definition, Database& db) {
  if (int status = take_database_options(args, kOrderOptions | kWhereOption, options, 2, 2); status != kExitOk)
    return status;
  if (options.where.size() > kMaxCriterionLength) {
    report(1, "Selection criterion longer than %zu characters", kMaxCriterionLength);
    return kExitFailed;
  }
  if (!definition.make(args.positional()[0])) return kExitFailed;
  return load_database(db, definition.path(), options) ? kExitOk : kExitFailed;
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
  DefinitionFor definition;
  Database db;
  if (int status = setup(args, options, definition, db); status != kExitOk) return status;
  sql.definition_path = definition.protected_path();
  OutputPath out(args.positional()[1]);
  return run_export(args, out, [&] { return sql_export(db, options.where, out.path(), sql); });
}

int run_export_xlsx(Args& args) {
  DatabaseOptions options;
  DefinitionFor definition;
  Database db;
  if (int status = setup(args, options, definition, db); status != kExitOk) return status;
  XlsxExportOptions xlsx;
  xlsx.definition_path = definition.protected_path();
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
