// tally report: the three report commands without their dialogs. The
// criterion comes from --where (typed), --where-file (a criterion file) or
// nowhere (all records); --save-where keeps a typed criterion in a file
// after a successful run, as the typed-criterion command offers to.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/stdio_path.h"
#include "db/criterion.h"
#include "report/run_report.h"
#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"

namespace tally::cli {

namespace {

int run_report_command(Args& args) {
  std::string where_file;
  std::string save_where;
  const bool from_file = args.take_option("--where-file", where_file);
  const bool save = args.take_option("--save-where", save_where);
  DatabaseOptions options;
  options.lookup = IndexLookup::kOpenIfNeeded;
  if (int status = take_database_options(args, kOrderOptions | kWhereOption, options, 3, 3); status != kExitOk)
    return status;
  const bool typed = options.with_where;
  const std::string& where = options.where;
  // One source of criterion; only a typed criterion is offered for saving.
  if ((typed && from_file) || (save && !typed)) return args.usage();
  if (typed && where.size() > kMaxCriterionLength) {
    report(1, "The selection criterion is longer than %zu characters", kMaxCriterionLength);
    return args.usage();
  }
  const std::string& definition = args.positional()[0];
  const std::string& report_file = args.positional()[1];
  OutputPath output_path(args.positional()[2]);
  OutputPath saved_path(save ? save_where : std::string());
  if (!output_path.ready() || !saved_path.ready()) return kExitFailed;
  const std::string& output = output_path.path();

  Database database;
  if (!load_database(database, definition, options)) return kExitFailed;

  std::string criterion = where;
  // A criterion file that cannot be opened has been reported; one that
  // holds no line ends the command without a message, as in the window.
  if (from_file && !read_criterion_file(input_path(where_file), criterion)) return kExitFailed;

  // run_report refuses an output that is one of the files in use too; the
  // criterion file is emptied when it is saved, so it is checked the same
  // way before the report runs, and a refusal costs nothing.
  const std::string criterion_file = from_file ? where_file : std::string();
  const OutputGuard guard = report_guard(database, report_file, criterion_file);
  if (!guard.allows(output, "write the report to")) return kExitFailed;
  if (save && !guard.allows(saved_path.path(), "save the criterion to")) return kExitFailed;

  // The report stops at any error reported since its command began; what
  // loading the definition reported (an index that did not open) belongs
  // to the load, as it does in the window, where loading is a command of
  // its own.
  clear_last_code();
  args.status("Generating report...");
  if (!run_report(database, criterion, output, report_file) || !output_path.finish()) return kExitFailed;
  args.status("..OK");

  if (save) {
    if (!write_criterion_file(saved_path.path(), criterion) || !saved_path.finish()) return kExitFailed;
  }
  return kExitOk;
}

const CommandRegistrar report_command{
    {"report",
     "DEF.hdc REPORT.rep OUTPUT [--where EXPR | --where-file FILE.sel] [--save-where FILE.sel] "
     "[--index FILE | --no-index]",
     "run a report over the records a criterion selects (all without one) in the order of the "
     "current index (the definition's first usable one, FILE, or record order with --no-index)",
     &run_report_command}};

}  // namespace

}  // namespace tally::cli
