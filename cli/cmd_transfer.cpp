// tally export-sdf / import-sdf / update-sdf / export-dbf / import-dbf /
// recalc: the transfer and recalculation commands over one loaded Database,
// with the status lines of the menu commands on stderr.
//
// Every command takes --index FILE (that index of the definition leads the
// order) or --no-index (record order); without either the first index that
// opened at load leads. The commands with a criterion take it with --where;
// none is "all records". The imports rebuild every index afterwards,
// whatever the import's result, as the menu commands do; update-sdf and
// recalc never do.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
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

void status(const char* line) { print_message_to_stderr(0, line); }

// The options every command shares, and the loaded database.
struct Setup {
  std::string index_name;
  bool with_index = false;
  bool no_index = false;
  std::string where;
  bool with_where = false;
};

// Takes the order options (and --where when `takes_where`) and checks that
// exactly `positional` words remain. Answers kExitOk or the usage status.
int take_options(Args& args, Setup& setup, bool takes_where, std::size_t positional) {
  setup.with_index = args.take_option("--index", setup.index_name);
  setup.no_index = args.take_flag("--no-index");
  if (takes_where) setup.with_where = args.take_option("--where", setup.where);
  if (args.usage_error() || args.has_unknown_option() || args.positional().size() != positional ||
      (setup.with_index && setup.no_index))
    return args.usage();
  return kExitOk;
}

// Loads the definition and sets the order. Messages of the load itself (an
// index that could not be opened) belong to the load: the sink's last code
// is cleared afterwards, as the command frame does before a command.
int load(Database& db, const std::string& path, const Setup& setup, LockMode mode) {
  if (setup.where.size() > kMaxCriterionLength) {
    report(1, "Selection criterion longer than %zu characters", kMaxCriterionLength);
    return kExitFailed;
  }
  if (!db.load_definition(path, mode)) return kExitFailed;
  if (setup.no_index) db.set_current_index(nullptr);
  if (setup.with_index) {
    IndexFile* index = db.find_index(setup.index_name);
    if (index == nullptr) {
      report(1, "No index %s in the definition", setup.index_name.c_str());
      return kExitFailed;
    }
    // An index that did not open has been reported by the load.
    if (!db.set_current_index(index)) return kExitFailed;
  }
  clear_last_code();
  return kExitOk;
}

// Runs one operation between its status line and "..OK".
template <typename Operation>
bool run_step(const char* line, Operation operation) {
  status(line);
  if (!operation()) return false;
  status(kOkLine);
  return true;
}

// An import, then the rebuild of every index whatever the import gave.
template <typename Import>
int import_and_rebuild(Database& db, Import import) {
  const bool imported = run_step(kImportingRecordsLine, import);
  const bool rebuilt = run_step(kRebuildingLine, [&] { return db.rebuild_indices(); });
  return imported && rebuilt ? kExitOk : kExitFailed;
}

int run_export_sdf(Args& args) {
  Setup setup;
  if (int status = take_options(args, setup, true, 2); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kShared) != kExitOk) return kExitFailed;
  const std::string& out = args.positional()[1];
  return run_step(kExportingLine, [&] { return sdf_export(db, setup.where, out); }) ? kExitOk : kExitFailed;
}

int run_import_sdf(Args& args) {
  const bool overwrite = args.take_flag("--overwrite");
  Setup setup;
  if (int status = take_options(args, setup, false, 2); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kExclusive) != kExitOk) return kExitFailed;
  const std::string& in = args.positional()[1];
  return import_and_rebuild(db, [&] { return sdf_import(db, overwrite, in); });
}

int run_update_sdf(Args& args) {
  Setup setup;
  if (int status = take_options(args, setup, false, 2); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kExclusive) != kExitOk) return kExitFailed;
  const std::string& in = args.positional()[1];
  return run_step(kImportingDataLine, [&] { return sdf_import_by_key(db, in); }) ? kExitOk : kExitFailed;
}

int run_export_dbf(Args& args) {
  Setup setup;
  if (int status = take_options(args, setup, true, 2); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kShared) != kExitOk) return kExitFailed;
  const std::string& out = args.positional()[1];
  return run_step(kExportingLine, [&] { return dbf_export(db, setup.where, out); }) ? kExitOk : kExitFailed;
}

int run_import_dbf(Args& args) {
  const bool by_name = args.take_flag("--by-name");
  const bool overwrite = args.take_flag("--overwrite");
  Setup setup;
  if (int status = take_options(args, setup, true, 2); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kExclusive) != kExitOk) return kExitFailed;
  const std::string& in = args.positional()[1];
  return import_and_rebuild(db, [&] {
    return by_name ? dbf_import_by_name(db, setup.where, overwrite, in) : dbf_import(db, setup.where, overwrite, in);
  });
}

int run_recalc(Args& args) {
  Setup setup;
  if (int status = take_options(args, setup, true, 1); status != kExitOk) return status;
  Database db;
  if (load(db, args.positional()[0], setup, LockMode::kExclusive) != kExitOk) return kExitFailed;
  return run_step(kRecalculatingLine, [&] { return recalculate_all(db, setup.where); }) ? kExitOk : kExitFailed;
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
     "update the records found by key from a record-specific SDF file (indices not rebuilt)", &run_update_sdf}};
const CommandRegistrar export_dbf_command{
    {"export-dbf", "DEF.hdc OUT.dbf [--where EXPR] [--index FILE | --no-index]",
     "write the selected records to a new table with the same fields, in index order", &run_export_dbf}};
const CommandRegistrar import_dbf_command{
    {"import-dbf", "DEF.hdc IN.dbf [--by-name] [--overwrite] [--where EXPR] [--index FILE | --no-index]",
     "append the selected live records of another table, by position or by field name, then rebuild the indices",
     &run_import_dbf}};
const CommandRegistrar recalc_command{
    {"recalc", "DEF.hdc [--where EXPR] [--index FILE | --no-index]",
     "recompute the modify-time calculated fields of the selected records (indices not rebuilt)", &run_recalc}};

}  // namespace

}  // namespace tally::cli
