// tally export-sdf / import-sdf / update-sdf / export-dbf / import-dbf /
// export-csv / import-csv / recalc: the transfer and recalculation commands over one loaded Database,
// with the status lines of the menu commands on stderr.
//
// Every command takes --index FILE (that index of the definition leads the
// order) or --no-index (record order); without either the first index that
// opened at load leads. The commands with a criterion take it with --where;
// none is "all records". The imports rebuild every index afterwards,
// whatever the import's result, as the menu commands do; update-sdf and
// recalc only when they changed a key.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/stdio_path.h"
#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/codepage.h"
#include "transfer/csv_transfer.h"
#include "transfer/dbf_transfer.h"
#include "transfer/recalculation.h"
#include "transfer/sdf_transfer.h"
#include "db/criterion.h"

namespace tally::cli {

namespace {

constexpr const char* kImportingRecordsLine = "Importing records...";
constexpr const char* kImportingDataLine = "Importing data...";
constexpr const char* kExportingLine = "Exporting records...";
constexpr const char* kRecalculatingLine = "Recalculating records...";
constexpr const char* kRebuildingLine = "Rebuilding indices...";
constexpr const char* kOkLine = "..OK";

// The criterion and order options of every command here, checked and with
// the definition loaded. Answers kExitOk, the usage status or kExitFailed.
int setup(Args& args, unsigned set, std::size_t positional, DatabaseOptions& options, Database& db) {
  if (int status = take_database_options(args, set, options, positional, positional); status != kExitOk)
    return status;
  if (options.where.size() > kMaxCriterionLength) {
    report(1, "Selection criterion longer than %zu characters", kMaxCriterionLength);
    return kExitFailed;
  }
  return load_database(db, args.positional()[0], options) ? kExitOk : kExitFailed;
}

// Runs one operation between its status line and "..OK".
template <typename Operation>
bool run_step(const Args& args, const char* line, Operation operation) {
  args.status(line);
  if (!operation()) return false;
  args.status(kOkLine);
  return true;
}

// An import, then the rebuild of every index whatever the import gave.
template <typename Import>
int import_and_rebuild(const Args& args, Database& db, Import import) {
  // The import becomes final only with the indices that describe it.
  db.hold_table_change();
  const bool imported = run_step(args, kImportingRecordsLine, import);
  // After a failed import the rebuild runs without its lines: its "..OK"
  // would read as the import's. Its own failure is still reported.
  const bool rebuilt =
      imported ? run_step(args, kRebuildingLine, [&] { return db.rebuild_indices(); }) : db.rebuild_indices();
  const bool released = db.release_table_change();
  return imported && rebuilt && released ? kExitOk : kExitFailed;
}

int run_export_sdf(Args& args) {
  DatabaseOptions options;
  Database db;
  if (int status = setup(args, kOrderOptions | kWhereOption, 2, options, db); status != kExitOk) return status;
  OutputPath out(args.positional()[1]);
  if (!out.ready()) return kExitFailed;
  // A failed export sends nothing of what went to a temporary file.
  const bool done = run_step(args, kExportingLine, [&] { return sdf_export(db, options.where, out.path()); });
  return done && out.finish() ? kExitOk : kExitFailed;
}

int run_export_dbf(Args& args) {
  DatabaseOptions options;
  Database db;
  if (int status = setup(args, kOrderOptions | kWhereOption, 2, options, db); status != kExitOk) return status;
  // A table is written at positions, which standard output cannot give.
  const std::string& out = args.positional()[1];
  if (out == kStdioName)
    return report(1, "Cannot write a table to standard output: a table is written at positions; name its file"),
           kExitFailed;
  return run_step(args, kExportingLine, [&] { return dbf_export(db, options.where, out); }) ? kExitOk
                                                                                           : kExitFailed;
}

int run_import_sdf(Args& args) {
  const bool overwrite = args.take_flag("--overwrite");
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  Database db;
  if (int status = setup(args, kOrderOptions, 2, options, db); status != kExitOk) return status;
  const std::string in = input_path(args.positional()[1]);
  return import_and_rebuild(args, db, [&] { return sdf_import(db, overwrite, in); });
}

int run_update_sdf(Args& args) {
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  Database db;
  if (int status = setup(args, kOrderOptions, 2, options, db); status != kExitOk) return status;
  const std::string in = input_path(args.positional()[1]);
  return run_step(args, kImportingDataLine, [&] { return sdf_import_by_key(db, in); }) ? kExitOk : kExitFailed;
}

int run_import_dbf(Args& args) {
  const bool by_name = args.take_flag("--by-name");
  const bool overwrite = args.take_flag("--overwrite");
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  Database db;
  if (int status = setup(args, kOrderOptions | kWhereOption, 2, options, db); status != kExitOk) return status;
  const std::string& in = args.positional()[1];
  if (!table_path_usable(in)) return kExitFailed;
  return import_and_rebuild(args, db, [&] {
    return by_name ? dbf_import_by_name(db, options.where, overwrite, in)
                   : dbf_import(db, options.where, overwrite, in);
  });
}

// The page of a CSV file: --encoding NAME, else UTF-8. Null after an
// unknown name (reported).
const Codepage* csv_encoding(Args& args) {
  std::string name;
  if (!args.take_option("--encoding", name)) return &Codepage::utf8();
  const Codepage* page = Codepage::by_name(name);
  if (page == nullptr) report(1, "Unknown codepage %s", name.c_str());
  return page;
}

int run_export_csv(Args& args) {
  const Codepage* encoding = csv_encoding(args);
  DatabaseOptions options;
  Database db;
  if (int status = setup(args, kOrderOptions | kWhereOption, 2, options, db); status != kExitOk) return status;
  if (encoding == nullptr) return kExitFailed;
  OutputPath out(args.positional()[1]);
  if (!out.ready()) return kExitFailed;
  const bool done =
      run_step(args, kExportingLine, [&] { return csv_export(db, options.where, out.path(), *encoding); });
  return done && out.finish() ? kExitOk : kExitFailed;
}

// The reading options of import-csv. False after a bad one (reported).
bool csv_read_options(Args& args, CsvReadOptions& options) {
  std::string text;
  if (args.take_option("--separator", text)) {
    if (text == "tab" || text == "\\t") text = "\t";
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
      report(1, "--separator takes one character (or tab), not %s", text.c_str());
      return false;
    }
    options.separator = text[0];
  }
  if (args.take_option("--date-order", text)) {
    if (text == "dmy") {
      options.date_order = DateOrder::kDayMonthYear;
    } else if (text == "mdy") {
      options.date_order = DateOrder::kMonthDayYear;
    } else if (text == "ymd") {
      options.date_order = DateOrder::kYearMonthDay;
    } else {
      report(1, "--date-order takes dmy, mdy or ymd, not %s", text.c_str());
      return false;
    }
  }
  const bool comma = args.take_flag("--decimal-comma");
  const bool point = args.take_flag("--decimal-point");
  if (comma && point) {
    report(1, "--decimal-comma and --decimal-point exclude each other");
    return false;
  }
  if (comma || point) options.decimal_comma = comma ? 1 : 0;
  if (args.take_option("--encoding", text)) {
    options.encoding = Codepage::by_name(text);
    if (options.encoding == nullptr) {
      report(1, "Unknown codepage %s", text.c_str());
      return false;
    }
  }
  return true;
}

int run_import_csv(Args& args) {
  const bool overwrite = args.take_flag("--overwrite");
  CsvReadOptions read;
  const bool read_ok = csv_read_options(args, read);
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  Database db;
  if (int status = setup(args, kOrderOptions, 2, options, db); status != kExitOk) return status;
  if (!read_ok) return kExitFailed;
  const std::string in = input_path(args.positional()[1]);
  return import_and_rebuild(args, db, [&] { return csv_import(db, overwrite, in, read); });
}

int run_recalc(Args& args) {
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  Database db;
  if (int status = setup(args, kOrderOptions | kWhereOption, 1, options, db); status != kExitOk) return status;
  return run_step(args, kRecalculatingLine, [&] { return recalculate_all(db, options.where); }) ? kExitOk
                                                                                                  : kExitFailed;
}

const CommandRegistrar export_sdf_command{
    {"export-sdf", "DEF.hdc OUT.sdf [--where EXPR] [--index FILE | --no-index]",
     "write the selected records' data to an SDF file, one line each, in index order", &run_export_sdf}};
const CommandRegistrar import_sdf_command{
    {"import-sdf", "DEF.hdc IN.sdf [--overwrite] [--index FILE | --no-index]",
     "append a record per SDF line (after emptying the table with --overwrite), then rebuild the indices",
     &run_import_sdf}};
const CommandRegistrar update_sdf_command{
    {"update-sdf", "DEF.hdc IN.sdf [--index FILE | --no-index]",
     "update the records found by key from a record-specific SDF file (indices rebuilt when a key changed)", &run_update_sdf}};
const CommandRegistrar export_dbf_command{
    {"export-dbf", "DEF.hdc OUT.dbf [--where EXPR] [--index FILE | --no-index]",
     "write the selected records to a new table with the same fields, in index order", &run_export_dbf}};
const CommandRegistrar import_dbf_command{
    {"import-dbf", "DEF.hdc IN.dbf [--by-name] [--overwrite] [--where EXPR] [--index FILE | --no-index]",
     "append the selected live records of another table, by position or by field name, then rebuild the indices",
     &run_import_dbf}};
const CommandRegistrar export_csv_command{
    {"export-csv", "DEF.hdc OUT.csv [--where EXPR] [--index FILE | --no-index] [--encoding NAME]",
     "write the selected records to a CSV file (header row of field names; UTF-8 or NAME), in index order",
     &run_export_csv}};
const CommandRegistrar import_csv_command{
    {"import-csv",
     "DEF.hdc IN.csv [--overwrite] [--encoding NAME] [--separator C] [--date-order dmy|mdy|ymd] "
     "[--decimal-comma | --decimal-point] [--index FILE | --no-index]",
     "append a record per CSV row, columns named by the header row (after emptying the table with --overwrite), "
     "then rebuild the indices; ';' or tab separators are found from the header row",
     &run_import_csv}};
const CommandRegistrar recalc_command{
    {"recalc", "DEF.hdc [--where EXPR] [--index FILE | --no-index]",
     "recompute the modify-time calculated fields of the selected records (indices rebuilt when a key changed)", &run_recalc}};

}  // namespace

}  // namespace tally::cli
