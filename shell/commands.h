// The working state of one menu command and the four families of command
// conversations that the command frame hands a command to. Internal to the
// shell: the window layer talks to CommandFrame alone.
#ifndef TALLY_SHELL_COMMANDS_H_
#define TALLY_SHELL_COMMANDS_H_

#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

#include "db/database.h"
#include "dbf/codepage.h"
#include "shell/choice_bar.h"
#include "shell/command_frame.h"
#include "shell/status_window.h"
#include "support/error_sink.h"
#include "support/ui.h"

namespace tally {

// The patterns every file dialog of a kind starts from.
inline constexpr std::string_view kDefinitionPattern = "*.hdc";
// "&Load header" takes a definition or a table (opened as `tallywin X.dbf`
// opens it).
inline constexpr std::string_view kLoadPattern = "*.hdc;*.dbf";
inline constexpr std::string_view kReportPattern = "*.rep";
inline constexpr std::string_view kReportOutputPattern = "*.*";
inline constexpr std::string_view kCriterionPattern = "*.sel";
inline constexpr std::string_view kSdfPattern = "*.sdf";
inline constexpr std::string_view kCsvPattern = "*.csv";
inline constexpr std::string_view kTablePattern = "*.dbf";

// A prompt answer holds at most kPromptCapacity - 1 characters. A longer
// one is refused, never cut (a cut expression would mean something else):
// a selection criterion is therefore at most 999 characters, wherever it
// comes from.
inline constexpr int kPromptCapacity = 1000;
inline constexpr std::size_t kCriterionLimit = kPromptCapacity - 1;
inline constexpr const char* kCriterionTooLong = "The selection criterion is longer than %zu characters";
inline constexpr const char* kAnswerTooLong = "The text is longer than %zu characters";

// The choices of "&Modify records", in their order, and of the two-way
// questions.
inline constexpr std::string_view kModifyChoices =
    "First^Last^Previous^Next^Match^Search^Again^Select^Current^Delete";
inline constexpr ChooserText kModifyText{"Modify records", "Find the record to edit, or choose Current or Delete:"};
inline constexpr std::string_view kAppendOrOverwrite = "Append new records^Overwrite old records";
inline constexpr ChooserText kAppendOrOverwriteText{"Import records",
                                                    "Add the imported records, or put them in place of the table's?"};
inline constexpr std::string_view kReallyOverwrite = "Don't really overwrite^Yes, really overwrite!";
inline constexpr ChooserText kReallyOverwriteText{"Overwrite records",
                                                  "Overwriting replaces every record of the table. Really overwrite?"};
// "Im&port CSV": how the file separates its values, and its code page.
inline constexpr std::string_view kCsvSeparators =
    "Separator as the header row shows^Comma (,)^Semicolon (;), decimal comma^Tab";
inline constexpr ChooserText kCsvSeparatorsText{"Import CSV", "How does the file separate its values?"};
inline constexpr std::string_view kCsvEncodings =
    "Text in UTF-8^Text in cp1252 (Windows, Western Europe)^Text in cp850 (DOS, Western Europe)";
inline constexpr ChooserText kCsvEncodingsText{"Import CSV", "Which character set is the file's text in?"};
inline constexpr std::string_view kFindOtherDeleted = "Find other deleted records^Stop undeleting";
inline constexpr ChooserText kFindOtherDeletedText{"Undelete records", "Look for another deleted record?"};

// The status lines of the commands.
inline constexpr std::string_view kOkLine = "..OK";
inline constexpr std::string_view kRebuildingLine = "Rebuilding indices...";
// Asked after a command refused an index that no longer matches its table.
inline constexpr std::string_view kRebuildOffer = "Rebuild the indices now^Leave them as they are";
inline constexpr ChooserText kRebuildOfferText{"Index out of date",
                                               "An index no longer matches its table. Rebuild the indices?"};

// Made when a command starts, destroyed when it ends.
// What "... is in use by another program" offers before a command, or
// after one of its dialogs, while another program holds the table.
inline constexpr std::string_view kInUseCaption = "Table in use";
inline constexpr std::string_view kInUsePrompt = "Another program is using the table. Try again once it is done?";
inline const std::vector<std::string> kInUseChoices = {"Try again", "Cancel"};

struct CommandContext {
  CommandContext(Ui& ui, StatusWindow& status, ShellState& state)
      : ui(ui), status(status), state(state) {}
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // Empties the work buffer and asks `prompt` into it; false on cancel,
  // and false with `refused` set for an answer longer than
  // kCriterionLimit characters, reported with `too_long` (a printf format
  // taking the limit).
  bool ask(std::string_view prompt, const char* too_long = kAnswerTooLong) {
    text.clear();
    refused = false;
    // One character more than the limit comes through, so that a longer
    // answer is seen, not cut to fit.
    if (status.ask(ui, prompt, text, kPromptCapacity + 1) == 0) return false;
    if (text.size() <= kCriterionLimit) return true;
    refused = true;
    text.clear();
    report(1, too_long, kCriterionLimit);
    return false;
  }
  // ask() for a text that meets the table's bytes (an expression, a
  // criterion, a key): what the person typed, UTF-8, is encoded into the
  // loaded table's code page, so that "Müller" finds the bytes a cp850 table
  // holds. A character the page cannot hold is reported and the answer
  // refused (false); a text that is no UTF-8 (bytes of the table from a
  // script) is taken as it is. Without a loaded table nothing is converted.
  bool ask_data(std::string_view prompt, const char* too_long = kAnswerTooLong) {
    if (!ask(prompt, too_long)) return false;
    const Database* database = state.database.get();
    if (database == nullptr || !database->loaded() || !is_valid_utf8(text)) return true;
    std::string bytes;
    char32_t character = 0;
    if (database->codepage().encode(text, bytes, &character)) {
      text = std::move(bytes);
      return true;
    }
    std::string shown;
    append_utf8(character, shown);
    report(1, "The text holds the character %s (U+%04X), which codepage %s cannot hold", shown.c_str(),
           static_cast<unsigned>(character), std::string(database->codepage().name()).c_str());
    text.clear();
    refused = true;
    return false;
  }
  // ask_data() for a selection criterion.
  bool ask_criterion(std::string_view prompt) { return ask_data(prompt, kCriterionTooLong); }
  // Clears the status window and writes `line` as its first line.
  void announce(std::string_view line) {
    status.clear(ui);
    status.write_line(ui, line);
  }
  // The database of a command that runs only with a loaded definition.
  Database& db() { return *state.database; }

  Ui& ui;
  StatusWindow& status;
  ShellState& state;
  std::string text;  // The work buffer: prompt answers and criteria.
  // Did the last ask() or ask_data() refuse the text (too long, or with a
  // character the table's code page cannot hold), rather than the user
  // cancel?
  bool refused = false;
  // The two-way questions of "&Undelete records" and the imports. Index
  // selection ("Change &index", "Select") is the database's own chooser
  // (Database::change_index and Database::select).
  ChoiceBar question_chooser{8, 7};
  ChoiceBar modify_chooser{kModifyChoices, 2, 20};
};

// The database, made if there is none yet; nullptr after reporting code 12
// when it cannot be made.
Database* make_database(ShellState& state);

// Loads the definition at `path` with its folder as the working directory,
// so that its relative names (the table, the index files, and the reports,
// criteria and lookup tables beside it) resolve beside it; header_name
// becomes its absolute path. A definition that fails to load leaves the
// previous one loaded, the working directory and header_name as they were.
bool load_in_its_folder(ShellState& state, std::string_view path);

// Loads what the user named: a definition as load_in_its_folder does, or a
// table (a name ending in ".dbf", in any case) through the definition of
// its name beside it, written first as "&Header from DBF" writes one when
// there is none. On success the state's opened_name is `path` made
// absolute. False, reported, otherwise.
bool load_definition_or_table(ShellState& state, std::string_view path);

// The families, each given one of its own command identifiers.
void run_definition_command(CommandContext& c, int id);  // 1 to 5, 21
void run_record_command(CommandContext& c, int id);      // 8 to 10
void run_report_command(CommandContext& c, int id);      // 11 to 13
void run_transfer_command(CommandContext& c, int id);    // 14 to 20
// A browse window's request for one record (CommandFrame::run_record_action).
void run_browse_action(CommandContext& c, CommandFrame::RecordAction action, uint32_t record);
// A browse window's cell typed over (CommandFrame::run_cell_edit).
void run_browse_edit(CommandContext& c, uint32_t record, int field, const std::string& text);

}  // namespace tally

#endif  // TALLY_SHELL_COMMANDS_H_
