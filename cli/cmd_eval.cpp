// tally eval: evaluates one expression as the calculator does and prints
// the value's text on stdout, followed by a line end (trailing blanks of a
// text are kept). Without a definition the expression sees a table with no
// fields; with --header it sees the definition's record buffer, blank or
// holding record N.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/database_command.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "dbf/table.h"
#include "expr/environment.h"
#include "index/lookup.h"
#include "support/try_make.h"

namespace tally::cli {

namespace {

// Parses and evaluates `text` against `record` in `environment` and prints
// the result.
int evaluate_and_print(RecordBuffer& record, ExprEnvironment& environment, const std::string& text) {
  auto expression = try_make<Expression>(record, environment);
  if (expression == nullptr) return report_code(kOutOfMemory), kExitFailed;
  if (!expression->parse(text)) return kExitFailed;
  Value value;
  if (!expression->evaluate(value)) return kExitFailed;
  std::string_view shown = value.text();
  if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0)
    return report(1, "Error writing output"), kExitFailed;
  return kExitOk;
}

int run_eval(Args& args) {
  std::string header;
  std::string record;
  const bool with_header = args.take_option("--header", header);
  const bool with_record = args.take_option("--record", record);
  if (args.usage_error() || args.has_unknown_option() || args.positional().size() != 1 ||
      (with_record && !with_header))
    return args.usage();
  const std::string& text = args.positional()[0];

  if (!with_header) {
    // The calculator's table when no definition is loaded: no file, no
    // fields, only "ALL_FIELDS" over an empty record.
    FileHandle no_file;
    Table table(no_file, 3);
    table.init_without_fields();
    RecordBuffer buffer(table);
    // The lookups work without a definition too.
    ExprEnvironment environment;
    install_lookup_functions(environment);
    return evaluate_and_print(buffer, environment, text);
  }

  Database db;
  uint32_t n = 0;
  if (with_record ? !load_record(db, header, record, n, LockMode::kShared) : !load_database(db, header, DatabaseOptions{}))
    return kExitFailed;
  return evaluate_and_print(*db.record_buffer(), db.environment(), text);
}

const CommandRegistrar eval_command{
    {"eval", "[--header DEF.hdc [--record N]] EXPR",
     "evaluate an expression as the calculator does (against no fields, or the definition's record buffer: "
     "blank, or record N) and print its text",
     &run_eval}};

}  // namespace

}  // namespace tally::cli
