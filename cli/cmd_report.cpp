// tally report: the three report commands without their dialogs. The
// criterion comes from --where (typed), --where-file (a criterion file) or
// nowhere (all records); --save-where keeps a typed criterion in a file
// after a successful run, as the typed-criterion command offers to.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "cli/command.h"
#include "db/criterion.h"
#include "report/run_report.h"
#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"

namespace tally::cli {

namespace {

// The index named FILE on the command line: one of the definition's index
// files, by its name as written or, failing that, by being the same file.
IndexFile* find_named_index(const Database& database, const std::string& name) {
  if (IndexFile* index = database.find_index(name)) return index;
  for (const std::unique_ptr<IndexFile>& index : database.indices()) {
    std::error_code error;
    if (std::filesystem::equivalent(name, index->file_name(), error)) return index.get();
  }
  return nullptr;
}

// Makes the index named `name` current, opening and binding it first when
// it is not usable yet (as choosing it from the index list does).
bool choose_index(Database& database, const std::string& name) {
  IndexFile* index = find_named_index(database, name);
  if (index == nullptr) return report(1, "No index file %s in the definition", name.c_str());
  if (!index->usable()) {
    if (!index->open_index() || !index->bind_key(*database.record_buffer())) return false;
  }
  return database.set_current_index(index);
}

int run_report_command(Args& args) {
  std::string where;
  std::string where_file;
  std::string save_where;
  std::string index_name;
  const bool typed = args.take_option("--where", where);
  const bool from_file = args.take_option("--where-file", where_file);
  const bool save = args.take_option("--save-where", save_where);
  const bool use_named_index = args.take_option("--index", index_name);
  const bool no_index = args.take_flag("--no-index");
  if (args.usage_error() || args.has_unknown_option() || args.positional().size() != 3) return args.usage();
  // One source of criterion; only a typed criterion is offered for saving.
  if ((typed && from_file) || (save && !typed) || (use_named_index && no_index)) return args.usage();
  if (typed && where.size() > kMaxCriterionLength) {
    report(1, "The selection criterion is longer than %zu characters", kMaxCriterionLength);
    return args.usage();
  }
  const std::string& definition = args.positional()[0];
  const std::string& report_file = args.positional()[1];
  const std::string& output = args.positional()[2];

  Database database;
  if (!database.load_definition(definition)) return kExitFailed;
  if (no_index && !database.set_current_index(nullptr)) return kExitFailed;
  if (use_named_index && !choose_index(database, index_name)) return kExitFailed;

  std::string criterion = where;
  // A criterion file that cannot be opened has been reported; one that
  // holds no line ends the command without a message, as in the window.
  if (from_file && !read_criterion_file(where_file, criterion)) return kExitFailed;

  // run_report refuses an output that is one of its inputs too, but only
  // after the status line; here the refusal comes first, and the
  // definition, which only the command knows, is guarded as well.
  if (!output_differs(output, definition, "definition file", "write the report to") ||
      !output_spares_inputs(database, output, report_file, "write the report to")) {
    return kExitFailed;
  }
  // The criterion file is emptied when it is saved; it is checked the same
  // way, before the report runs, so that a refusal costs nothing.
  if (save && (!output_differs(save_where, definition, "definition file", "save the criterion to") ||
               !output_spares_inputs(database, save_where, report_file, "save the criterion to"))) {
    return kExitFailed;
  }

  // The report stops at any error reported since its command began; what
  // loading the definition reported (an index that did not open) belongs
  // to the load, as it does in the window, where loading is a command of
  // its own.
  clear_last_code();
  print_message_to_stderr(0, "Generating report...");
  if (!run_report(database, criterion, output, report_file)) return kExitFailed;
  print_message_to_stderr(0, "..OK");

  if (save) {
    if (!write_criterion_file(save_where, criterion)) return kExitFailed;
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
