// tally eval: evaluates one expression as the calculator does and prints
// the value's text on stdout, followed by a line end (trailing blanks of a
// text are kept). Without a definition the expression sees a table with no
// fields; with --header it sees the definition's record buffer, blank or
// holding record N.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally::cli {

namespace {

// Parses and evaluates `text` against `record` and prints the result.
int evaluate_and_print(RecordBuffer& record, const std::string& text) {
  auto expression = try_make<Expression>(record);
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

// A record number argument: 1 .. record_count of the loaded table.
bool parse_record_number(const Database& db, const std::string& text, uint32_t& n) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value =
      text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::strtoull(text.c_str(), &end, 10);
  if (value == 0 || errno != 0 || end == nullptr || *end != '\0' || value > db.table()->record_count()) {
    report(1, "No record %s in %s", text.c_str(), db.table_name().c_str());
    return false;
  }
  n = static_cast<uint32_t>(value);
  return true;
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
    return evaluate_and_print(buffer, text);
  }

  Database db;
  if (!db.load_definition(header)) return kExitFailed;
  if (with_record) {
    uint32_t n = 0;
    if (!parse_record_number(db, record, n)) return kExitFailed;
    if (!db.table()->read_record(*db.record_buffer(), n)) return report(1, "Problem reading record"), kExitFailed;
  }
  return evaluate_and_print(*db.record_buffer(), text);
}

const CommandRegistrar eval_command{
    {"eval", "[--header DEF.hdc [--record N]] EXPR",
     "evaluate an expression as the calculator does (against no fields, or the definition's record buffer: "
     "blank, or record N) and print its text",
     &run_eval}};

}  // namespace

}  // namespace tally::cli
