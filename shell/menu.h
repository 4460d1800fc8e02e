// The main window's menus: the 23 commands with their identifiers and
// labels, in the order the menu bar shows them, and the fixed texts of the
// main window. The GUI builds its menu bar from this table and hands the
// identifier of a chosen item to the command frame (shell/command_frame.h).
#ifndef TALLY_SHELL_MENU_H_
#define TALLY_SHELL_MENU_H_

#include <span>
#include <string_view>

namespace tally {

// Command identifiers, as the menu items carry them.
enum CommandId : int {
  kLoadHeader = 1,
  kReindex = 2,
  kChangeIndex = 3,
  kDbfFromHeader = 4,
  kHeaderFromDbf = 5,
  kChangeDirectory = 6,
  kQuit = 7,
  kModifyRecords = 8,
  kAddRecords = 9,
  kUndeleteRecords = 10,
  kReportAllRecords = 11,
  kReportInputCriterion = 12,
  kReportCriterionFromFile = 13,
  kImportSdf = 14,
  kImportSdfByKey = 15,
  kImportDbf = 16,
  kImportDbfByName = 17,
  kExportSdf = 18,
  kExportDbf = 19,
  kRecalculateAll = 20,
  kCalculator = 21,
  kExportCsv = 22,
  kImportCsv = 23,
  kBrowseRecords = 24,
  kExportSql = 25,
  kExportXlsx = 26,
  kPackTable = 27,
  kModifyStructure = 28,
};
inline constexpr int kFirstCommand = kLoadHeader;
inline constexpr int kLastCommand = kModifyStructure;

// One plain menu item: no help text, not checkable, no accelerator beyond
// the "&" mnemonic of its label.
struct MenuItem {
  int id;
  std::string_view label;
};

struct Menu {
  std::string_view title;
  std::span<const MenuItem> items;
};

// "&File", "&Records", "Re&ports", "&Utility", each with its items in menu
// order; every command appears exactly once. "&Browse records" is the last
// item of "&Records".
std::span<const Menu> menus();

// The label of command `id`, or an empty view for an identifier that is no
// command.
std::string_view command_label(int id);

// Whether command `id` refuses to run without a loaded definition ("No
// header loaded"): every command but "&Load header", "&DBF from header",
// "&Header from DBF", "&Change working directory" and "&Quit".
bool needs_definition(int id);

// The main window's title and the texts of its two panel lines.
inline constexpr std::string_view kMainWindowTitle = "Tallywin v1.6e";
inline constexpr std::string_view kPanelFirstLine = "Tally (wxWindows version)";
inline constexpr std::string_view kPanelNotice = "A desktop manager for dBASE III tables";

}  // namespace tally

#endif  // TALLY_SHELL_MENU_H_
