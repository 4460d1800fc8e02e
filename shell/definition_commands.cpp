// "&Load header", "&Reindex", "Change &index", "&DBF from header",
// "&Header from DBF" and "&Calculator".
#include <filesystem>
#include <memory>
#include <new>

#include "expr/expression.h"
#include "expr/value.h"
#include "report/run_report.h"
#include "shell/commands.h"
#include "shell/gathered_messages.h"
#include "support/error_sink.h"
#include "shell/file_chooser.h"
#include "shell/menu.h"
#include "shell/record_forms.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {
namespace {

constexpr std::string_view kCalculatorPrompt = "Enter expression to evaluate:\n";
constexpr std::string_view kResultCaption = "Result";

void load_header(CommandContext& c) {
  std::string name;
  if (!file_chooser(c.ui, name, kLoadPattern, "")) return;
  load_definition_or_table(c.state, name);
}

// A rebuild that fails says why in one message box, however many steps of
// it reported.
void reindex(CommandContext& c) {
  c.announce(kRebuildingLine);
  bool rebuilt = false;
  {
    GatheredMessages one_box;
    rebuilt = c.db().rebuild_indices();
  }
  if (rebuilt) c.status.write_line(c.ui, kOkLine);
}

void dbf_from_header(CommandContext& c) {
  if (!file_chooser(c.ui, c.text, kDefinitionPattern, "Select file to create DBF file from"))
    return;
  Database* db = make_database(c.state);
  if (db != nullptr) db->create_table_from_definition(c.text);
}

void header_from_dbf(CommandContext& c) {
  if (!file_chooser(c.ui, c.text, kTablePattern, "DBF file to create header from"))
    return;
  FileHandle file;
  if (!file.open(c.text, "rb")) return;
  const std::string table_name = c.text;
  c.text.clear();
  if (!file_chooser(c.ui, c.text, kDefinitionPattern, "Provide file name for new header", true,
                    std::filesystem::path(table_name).replace_extension(".hdc").string()))
    return;
  // The definition is written with "w": chosen over the table it is made
  // from, or over a file the loaded definition uses, it would empty it.
  OutputGuard guard = c.state.database ? c.state.database->output_guard() : OutputGuard();
  if (!guard.protect(table_name, "table").allows(c.text, "write the header to")) return;
  auto table = try_make<Table>(file, 3);
  if (!table) {
    report_code(kOutOfMemory);
    return;
  }
  if (!table->read_header()) return;
  Database::write_definition_from_table(*table, c.text, dbf_line_for(table_name, c.text));
}

void calculator(CommandContext& c) {
  auto expression = try_make<Expression>(*c.db().record_buffer(), c.db().environment());
  if (!expression) {
    report_code(kOutOfMemory);
    return;
  }
  Value value;
  while (true) {
    if (!c.ask_data(kCalculatorPrompt)) {
      // A text refused (reported) brings the prompt back, as one that does
      // not parse does.
      if (c.refused) continue;
      c.status.minimise(c.ui);
      return;
    }
    // A text that does not parse, or a value that cannot be made, has been
    // reported; the prompt comes back.
    if (!expression->parse(c.text) || !expression->evaluate(value)) continue;
    c.ui.message_box(value.text(), kResultCaption);
  }
}

}  // namespace

void run_definition_command(CommandContext& c, int id) {
  switch (id) {
    case kLoadHeader: load_header(c); break;
    case kReindex: reindex(c); break;
    case kChangeIndex: change_index(c.db(), c.ui); break;
    case kDbfFromHeader: dbf_from_header(c); break;
    case kHeaderFromDbf: header_from_dbf(c); break;
    case kCalculator: calculator(c); break;
    default: break;
  }
}

}  // namespace tally
