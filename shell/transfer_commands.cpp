// "&Import SDF", "Record-specific &SDF import", "Import &DBF",
// "&Field-specific DBF import", "&Export SDF", "E&xport DBF" and
// "&Recalculate all records", "Export CS&V", "Im&port CSV", "Export S&QL"
// and "Expor&t XLSX spreadsheet", "Pac&k table" and "&Modify structure...".
#include <cstdio>

#include "shell/commands.h"
#include "shell/file_chooser.h"
#include "shell/menu.h"
#include "db/database.h"
#include "dbf/codepage.h"
#include "transfer/csv_transfer.h"
#include "transfer/dbf_transfer.h"
#include "dbf/table.h"
#include "transfer/recalculation.h"
#include "transfer/table_alter.h"
#include "transfer/table_upkeep.h"
#include "transfer/sdf_transfer.h"
#include "transfer/sql_export.h"
#include "transfer/xlsx_export.h"

namespace tally {
namespace {

constexpr std::string_view kImportingRecords = "Importing records...";
constexpr std::string_view kSqlPattern = "*.sql";
constexpr std::string_view kXlsxPattern = "*.xlsx";
// The engines a script is written for, in the order of SqlDialect.
constexpr std::string_view kSqlDialects = "PostgreSQL^SQLite";
constexpr ChooserText kSqlDialectsText{"Export SQL", "Which database is the script for?"};
constexpr ChooserText kPackText{"Pack table", "Remove the deleted records from the table for good?"};

// The append-or-overwrite question: 0 to append, 1 to overwrite (asked
// twice), -1 when the user cancelled or did not confirm the overwrite.
int ask_overwrite(CommandContext& c) {
  const int answer = c.question_chooser.ask(c.ui, kAppendOrOverwrite, kAppendOrOverwriteText);
  if (answer == 1) return 0;
  if (answer != 2) return -1;
  return c.question_chooser.ask(c.ui, kReallyOverwrite, kReallyOverwriteText) == 2 ? 1 : -1;
}

// A cancelled criterion prompt counts as a blank answer: every record. A
// criterion refused as too long ends the command (false): taking it as
// blank would visit every record.
bool ask_criterion(CommandContext& c, std::string_view prompt) {
  if (c.ask_criterion(prompt)) return true;
  c.text.clear();
  return !c.refused;
}

// After an import, whatever its result: the indices no longer match the
// table.
// The import held by hold_table_change becomes final with the new indices,
// or is undone when they cannot be made.
//
// After a failed import (`imported` false) the rebuild runs without its
// lines: its "..OK" would read as the import's. Its own failure is still
// reported.
void rebuild(CommandContext& c, bool imported) {
  if (imported) c.status.write_line(c.ui, kRebuildingLine);
  if (c.db().rebuild_indices() && imported) c.status.write_line(c.ui, kOkLine);
  c.db().release_table_change();
}

void import_sdf(CommandContext& c, int id) {
  std::string& name = c.state.names.sdf_import;
  if (!file_chooser(c.ui, name, kSdfPattern, "Select SDF file to import from:")) return;
  if (id == kImportSdfByKey) {
    c.announce("Importing data...");
    if (sdf_import_by_key(c.db(), name)) c.status.write_line(c.ui, kOkLine);
    return;
  }
  const int overwrite = ask_overwrite(c);
  if (overwrite < 0) return;
  c.announce(kImportingRecords);
  c.db().hold_table_change();
  const bool imported = sdf_import(c.db(), overwrite == 1, name);
  if (imported) c.status.write_line(c.ui, kOkLine);
  rebuild(c, imported);
}

// As the SDF import, then how the file is written: its separator (found
// from the header row, or chosen) and its code page.
void import_csv(CommandContext& c) {
  std::string& name = c.state.names.csv_import;
  if (!file_chooser(c.ui, name, kCsvPattern, "Select CSV file to import from:")) return;
  const int overwrite = ask_overwrite(c);
  if (overwrite < 0) return;
  CsvReadOptions options;
  switch (c.question_chooser.ask(c.ui, kCsvSeparators, kCsvSeparatorsText)) {
    case 1: break;
    case 2: options.separator = ','; break;
    case 3: options.separator = ';'; break;
    case 4: options.separator = '\t'; break;
    default: return;
  }
  switch (c.question_chooser.ask(c.ui, kCsvEncodings, kCsvEncodingsText)) {
    case 1: break;
    case 2: options.encoding = Codepage::by_name("cp1252"); break;
    case 3: options.encoding = Codepage::by_name("cp850"); break;
    default: return;
  }
  c.announce(kImportingRecords);
  c.db().hold_table_change();
  const bool imported = csv_import(c.db(), overwrite == 1, name, options);
  if (imported) c.status.write_line(c.ui, kOkLine);
  rebuild(c, imported);
}

void import_dbf(CommandContext& c, int id) {
  std::string& name = c.state.names.dbf_import;
  if (!file_chooser(c.ui, name, kTablePattern, "Select DBF file to import from:")) return;
  const int overwrite = ask_overwrite(c);
  if (overwrite < 0) return;
  c.status.clear(c.ui);
  const bool asked = ask_criterion(c, "Enter selection criterion or leave blank to import all records");
  c.status.minimise(c.ui);
  if (!asked) return;
  c.announce(kImportingRecords);
  c.db().hold_table_change();
  const bool imported = id == kImportDbf ? dbf_import(c.db(), c.text, overwrite == 1, name)
                                         : dbf_import_by_name(c.db(), c.text, overwrite == 1, name);
  if (imported) c.status.write_line(c.ui, kOkLine);
  rebuild(c, imported);
}

void export_records(CommandContext& c, int id) {
  std::string& name = c.state.names.export_name;
  name.clear();
  const bool sdf = id == kExportSdf;
  const bool csv = id == kExportCsv;
  if (!file_chooser(c.ui, name, sdf ? kSdfPattern : csv ? kCsvPattern : kTablePattern,
                    sdf   ? "Select name of SDF file to export:"
                    : csv ? "Select name of CSV file to export:"
                          : "Select name of DBF file to export:",
                    true, proposed_name(c.db().table_name(), sdf ? ".sdf" : csv ? ".csv" : "_copy.dbf")))
    return;
  if (!ask_criterion(c, "Enter selection criterion or leave blank to export all records")) return;
  c.announce("Exporting records...");
  const bool exported = sdf   ? sdf_export(c.db(), c.text, name)
                        : csv ? csv_export(c.db(), c.text, name, Codepage::utf8())
                              : dbf_export(c.db(), c.text, name);
  if (exported) c.status.write_line(c.ui, kOkLine);
}

// A script for the engine the user picks, with the indices it can index;
// or a spreadsheet. The loaded definition is never written over.
void export_typed(CommandContext& c, int id) {
  std::string& name = c.state.names.export_name;
  name.clear();
  const bool sql = id == kExportSql;
  if (!file_chooser(c.ui, name, sql ? kSqlPattern : kXlsxPattern,
                    sql ? "Select name of SQL file to export:" : "Select name of XLSX file to export:", true))
    return;
  SqlExportOptions options;
  options.definition_path = c.state.header_name;
  options.create_indexes = true;
  if (sql) {
    const int dialect = c.question_chooser.ask(c.ui, kSqlDialects, kSqlDialectsText);
    if (dialect == 0) return;
    options.dialect = dialect == 1 ? SqlDialect::kPostgres : SqlDialect::kSqlite;
  }
  if (!ask_criterion(c, "Enter selection criterion or leave blank to export all records")) return;
  c.announce("Exporting records...");
  XlsxExportOptions xlsx;
  xlsx.definition_path = c.state.header_name;
  const bool exported = sql ? sql_export(c.db(), c.text, name, options) : xlsx_export(c.db(), c.text, name, xlsx);
  if (exported) c.status.write_line(c.ui, kOkLine);
}

void recalculate(CommandContext& c) {
  c.status.clear(c.ui);
  if (!ask_criterion(c, "Enter selection criterion or leave blank to recalculate all records")) return;
  c.announce("Recalculating records...");
  if (recalculate_all(c.db(), c.text)) c.status.write_line(c.ui, kOkLine);
}

// The deleted records removed, once the user has seen the counts and said
// yes.
void pack(CommandContext& c) {
  c.status.clear(c.ui);
  PackCounts counts;
  if (!count_for_pack(c.db(), counts)) return;
  char choices[160];
  std::snprintf(choices, sizeof choices, "Don't pack^Pack: remove %u deleted records, keep %u",
                unsigned{counts.removed}, unsigned{counts.kept});
  if (c.question_chooser.ask(c.ui, choices, kPackText) != 2) return;
  c.announce("Packing records...");
  if (!pack_table(c.db(), {}, counts)) return;
  c.status.write_line(c.ui, kOkLine);
}

// The table editor's caption, and the choices of its confirmation.
constexpr std::string_view kStructureCaption = "Modify structure";
constexpr std::string_view kKeepStructure = "Don't change";
constexpr std::string_view kChangeStructure = "Change the structure";

std::string shape_text(const FieldRow& row) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %c(%d,%d)", row.name.c_str(), row.type, row.length, row.decimals);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The steps that turn the fields `shown` into the rows as the user left
// them: a row of a field with another name renames it, with another type,
// length or decimals changes it, a field without its row is dropped, a
// new row is added.
AlterSteps steps_from_rows(const std::vector<FieldRow>& shown, const std::vector<FieldRow>& rows) {
  AlterSteps steps;
  for (const FieldRow& was : shown) {
    const FieldRow* now = nullptr;
    for (const FieldRow& row : rows)
      if (row.source == was.source) now = &row;
    if (now == nullptr) {
      steps.drop.push_back(was.name);
      continue;
    }
    if (!same_name(now->name, was.name)) steps.rename.push_back(was.name + "=" + now->name);
    if (now->type != was.type || now->length != was.length || now->decimals != was.decimals)
      steps.change.push_back(shape_text(*now));
  }
  for (const FieldRow& row : rows)
    if (row.source < 0) steps.add.push_back(shape_text(row));
  return steps;
}

// The table's fields in the table editor, edited until the change they
// make is one alter accepts (a refusal is said and the editor shown again
// as the user left it), confirmed with what changes and the record count,
// then made.
void modify_structure(CommandContext& c) {
  c.status.clear(c.ui);
  Database& db = c.db();
  std::vector<FieldRow> shown;
  for (int i = 0; i < db.table()->field_count(); ++i) {
    const FieldDesc& f = db.table()->field(i);
    shown.push_back({f.name(), f.type(), static_cast<int>(f.length()),
                     f.type() == 'C' ? 0 : static_cast<int>(f.decimals()), i});
  }
  std::vector<FieldRow> rows = shown;
  AlterSteps steps;
  while (true) {
    if (!c.ui.edit_fields(kStructureCaption, rows)) return;
    steps = steps_from_rows(shown, rows);
    AlterPlan plan;
    if (!check_alter(db, steps, plan)) continue;
    const std::vector<std::string> changes = describe_alter(db, plan);
    if (changes.empty()) return;  // Nothing to change.
    std::string prompt = db.table_name() + ", " + std::to_string(db.table()->record_count()) + " records:";
    for (const std::string& line : changes) prompt += "\n" + line;
    const int answer = c.ui.choose(kStructureCaption, prompt,
                                   {std::string(kKeepStructure), std::string(kChangeStructure)});
    if (answer != 2) return;
    break;
  }
  c.announce("Altering records...");
  if (!alter_table(db, steps)) return;
  c.status.write_line(c.ui, kOkLine);
}

}  // namespace

void run_transfer_command(CommandContext& c, int id) {
  switch (id) {
    case kImportSdf:
    case kImportSdfByKey: import_sdf(c, id); break;
    case kImportDbf:
    case kImportDbfByName: import_dbf(c, id); break;
    case kExportSdf:
    case kExportDbf:
    case kExportCsv: export_records(c, id); break;
    case kImportCsv: import_csv(c); break;
    case kExportSql:
    case kExportXlsx: export_typed(c, id); break;
    case kRecalculateAll: recalculate(c); break;
    case kPackTable: pack(c); break;
    case kModifyStructure: modify_structure(c); break;
    default: break;
  }
}

}  // namespace tally
