/*
 * Holds the menu bar's items as constant tables and answers lookups on them. The item arrays are
 * joined into kMenus, which menus() hands out as a view and command_label() searches.
 * needs_definition() works from the identifiers alone, so a new command may have to be entered
 * there as well as in an item array.
 */
#include "shell/menu.h"

#include <array>

namespace tally {
namespace {

constexpr std::array<MenuItem, 7> kFileItems{{
    {kLoadHeader, "&Load header"},
    {kReindex, "&Reindex"},
    {kChangeIndex, "Change &index"},
    {kDbfFromHeader, "&DBF from header"},
    {kHeaderFromDbf, "&Header from DBF"},
    {kChangeDirectory, "&Change working directory"},
    {kQuit, "&Quit"},
}};

constexpr std::array<MenuItem, 4> kRecordItems{{
    {kModifyRecords, "&Modify records"},
    {kAddRecords, "&Add new records"},
    {kUndeleteRecords, "&Undelete records"},
    {kBrowseRecords, "&Browse records"},
}};

constexpr std::array<MenuItem, 3> kReportItems{{
    {kReportAllRecords, "&All records"},
    {kReportInputCriterion, "Input selection &criterion"},
    {kReportCriterionFromFile, "Criterion from &file"},
}};

// No letter after "&" occurs twice in this menu. I, S, D, F, E, X, R, C, V, P, Q, T, K and M are
// taken, so a new item needs another letter to keep that.
constexpr std::array<MenuItem, 14> kUtilityItems{{
    {kImportSdf, "&Import SDF"},
    {kImportSdfByKey, "Record-specific &SDF import"},
    {kImportDbf, "Import &DBF"},
    {kImportDbfByName, "&Field-specific DBF import"},
    {kExportSdf, "&Export SDF"},
    {kExportDbf, "E&xport DBF"},
    {kRecalculateAll, "&Recalculate all records"},
    {kCalculator, "&Calculator"},
    {kExportCsv, "Export CS&V"},
    {kImportCsv, "Im&port CSV"},
    {kExportSql, "Export S&QL"},
    {kExportXlsx, "Expor&t XLSX spreadsheet"},
    {kPackTable, "Pac&k table"},
    {kModifyStructure, "&Modify structure..."},
}};

// The sum relies on identifiers that run without gaps: 7 + 4 + 3 + 14 items = 28 = 28 - 1 + 1.
static_assert(kFileItems.size() + kRecordItems.size() + kReportItems.size() + kUtilityItems.size() ==
                  kLastCommand - kFirstCommand + 1,
              "every command has one menu item");

const std::array<Menu, 4> kMenus{{
    {"&File", kFileItems},
    {"&Records", kRecordItems},
    {"Re&ports", kReportItems},
    {"&Utility", kUtilityItems},
}};

}  // namespace

std::span<const Menu> menus() { return kMenus; }

std::string_view command_label(int id) {
  for (const Menu& menu : kMenus) {
    for (const MenuItem& item : menu.items) {
      if (item.id == id) return item.label;
    }
  }
  return {};
}

// A command counts as needing a definition unless it is listed here, which is what a new one gets
// by default. Numbers outside 1 to 28, such as 0 or 29, give false.
bool needs_definition(int id) {
  switch (id) {
    case kLoadHeader:
    case kDbfFromHeader:
    case kHeaderFromDbf:
    case kChangeDirectory:
    case kQuit:
      return false;
    default:
      return id >= kFirstCommand && id <= kLastCommand;
  }
}

}  // namespace tally
