#include "shell/command_frame.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/commands.h"
#include "shell/deferred_messages.h"
#include "shell/file_chooser.h"
#include "shell/menu.h"
#include "shell/unlocked_dialogs.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/progress.h"
#include "support/file_handle.h"
#include "support/file_lock.h"
#include "support/try_make.h"
#include "support/write_generation.h"
#include "db/database.h"
#include "index/index_file.h"

namespace tally {
namespace {

constexpr std::string_view kDirectoryPrompt = "Enter directory to change to:\n";

// "&Change working directory": a directory that cannot be made current is
// said so, with the system's reason, and the working directory stays. A
// text holding a NUL byte names no directory (the system would read only
// its start).
void change_directory(CommandContext& c) {
  c.status.clear(c.ui);
  if (!c.ask(kDirectoryPrompt)) return;
  std::error_code error;
  if (c.text.find('\0') == std::string::npos) {
    std::filesystem::current_path(std::filesystem::path(c.text), error);
  } else {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) {
    const std::string shown = c.text.substr(0, c.text.find('\0'));
    report(1, "Could not change the working directory to %s: %s", shown.c_str(), error.message().c_str());
  }
}


// The table's lock a command takes for its length: exclusive for the
// commands that change the table or its indices, shared for the others.
LockMode lock_mode(int id) {
  switch (id) {
    case kReindex:
    case kModifyRecords:
    case kAddRecords:
    case kUndeleteRecords:
    case kImportSdf:
    case kImportSdfByKey:
    case kImportDbf:
    case kImportDbfByName:
    case kRecalculateAll:
    case kImportCsv:
    case kPackTable:
    case kModifyStructure:
      return LockMode::kExclusive;
    default:
      return LockMode::kShared;
  }
}

// A table named where a definition is expected (a file manager opens .dbf
// files with tallywin) is opened through the definition of the same name
// beside it. When there is none, a starting definition is written there
// first, as "&Header from DBF" writes one, with a DBF= line naming the
// table by its own spelling. Any other name is taken as a definition. False,
// reported, when the table cannot be read or the definition not written.
bool definition_for_table(std::string_view argument, std::string& definition) {
  namespace fs = std::filesystem;
  definition.assign(argument);
  const fs::path table(definition);
  std::string extension = table.extension().string();
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (extension != ".dbf") return true;
  definition = fs::path(table).replace_extension(".hdc").string();
  std::error_code error;
  if (fs::exists(definition, error)) return true;
  FileHandle file;
  if (!file.open(table.string(), "rb")) return false;
  auto opened = try_make<Table>(file, 3);
  if (!opened) return report_code(kOutOfMemory), false;
  if (!opened->read_header()) return false;
  return Database::write_definition_from_table(*opened, definition, dbf_line_for(table.string(), definition));
}

}  // namespace

bool load_in_its_folder(ShellState& state, std::string_view path) {
  namespace fs = std::filesystem;
  Database* db = make_database(state);
  if (db == nullptr) return false;
  std::error_code error;
  const fs::path previous = fs::current_path(error);
  const fs::path absolute = fs::absolute(fs::path(path), error);
  const fs::path definition = error ? fs::path(path) : absolute;
  const fs::path folder = definition.parent_path();
  bool moved = false;
  if (!folder.empty() && !previous.empty()) {
    fs::current_path(folder, error);
    moved = !error;
  }
  // Moved, the definition is opened by its own name; otherwise (a folder
  // that cannot be entered) as given.
  const std::string name = moved ? definition.filename().string() : std::string(path);
  if (!db->load_definition(name)) {
    if (moved) fs::current_path(previous, error);
    return false;
  }
  state.header_name = definition.string();
  ++state.loads;
  return true;
}

bool load_definition_or_table(ShellState& state, std::string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  std::string definition;
  if (!definition_for_table(path, definition) || !load_in_its_folder(state, definition)) return false;
  state.opened_name = error ? std::string(path) : absolute.string();
  return true;
}

Database* make_database(ShellState& state) {
  if (!state.database) {
    state.database = try_make<Database>();
    if (!state.database) {
      report_code(kOutOfMemory);
      return nullptr;
    }
    // A session of the window program keeps its last changes for "&Undo".
    state.database->set_keep_undo(true);
  }
  return state.database.get();
}

CommandFrame::CommandFrame(Ui& ui, StatusWindow& status) : ui_(ui), status_(status) {}

CommandFrame::~CommandFrame() = default;

bool CommandFrame::definition_loaded() const { return state_.database && state_.database->loaded(); }

void CommandFrame::start(int argc, const char* const argv[], DisplayHandler display) {
  error_sink().set_fatal(false);
  if (display != nullptr) error_sink().set_display_handler(display);
  status_.set_history_budget(StatusWindow::kHistoryBudget);
  if (argc < 2 || argv[1] == nullptr) return;
  load_definition_or_table(state_, argv[1]);
  // Between commands the files are left to other programs.
  if (state_.database) state_.database->end_command();
}

bool CommandFrame::lock_for_command(LockMode mode) {
  Database& db = *state_.database;
  // "Try again" waits a while for the other program to let the table go
  // before it asks once more, as tally's --wait does.
  constexpr double kTryAgainWaitSeconds = 5;
  struct Restore {
    double seconds = FileLock::wait();
    ~Restore() { FileLock::set_wait(seconds); }
  } restore;
  while (!db.begin_command(mode)) {
    // Held by another program, which is soon done as a rule: the user may
    // wait and try again, or let the command go.
    if (!db.lock_busy() || ui_.choose(kInUseCaption, kInUsePrompt, kInUseChoices) != 1) return false;
    FileLock::set_wait(kTryAgainWaitSeconds);
  }
  return true;
}

template <typename Body>
bool CommandFrame::run_framed(bool needs_loaded_definition, LockMode mode, Body body) {
  if (running_) return false;
  running_ = true;
  {
    // The command's long tasks are one job for the progress display.
    const ProgressJob job;
    clear_last_code();
    // Another program may have changed the files since the last command.
    forget_cached_file_contents();
    if (needs_loaded_definition && !definition_loaded()) {
      report(1, "No header loaded");
    } else if (needs_loaded_definition && !lock_for_command(mode)) {
      ;  // In use by another program, or changed by it: reported.
    } else if (needs_loaded_definition) {
      // The lock is held while the command reads and writes, never while
      // one of its dialogs or message boxes waits for the user.
      DeferredMessages deferred;
      UnlockedDialogs dialogs(ui_, *state_.database, mode, &deferred);
      CommandContext context(dialogs, status_, state_);
      body(context);
      state_.database->end_command();
      deferred.show();
      // An index that another program's change left behind was refused, its
      // message shown: offered to be rebuilt at once, under the lock again.
      if (state_.database->index_mismatch_found() && context.question_chooser.ask(ui_, kRebuildOffer, kRebuildOfferText) == 1 &&
          lock_for_command(LockMode::kExclusive)) {
        status_.write_line(ui_, kRebuildingLine);
        if (state_.database->rebuild_indices()) status_.write_line(ui_, kOkLine);
        state_.database->end_command();
      }
    } else {
      CommandContext context(ui_, status_, state_);
      body(context);
    }
    // Between commands the files are left to other programs.
    if (state_.database) state_.database->end_command();
  }
  running_ = false;
  return true;
}

namespace {

// The size and time of last change of the table and each index file: what
// any write, this program's or another's, changes.
std::vector<std::uint64_t> files_fingerprint(const Database& db) {
  std::vector<std::uint64_t> values;
  auto take = [&values](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st = {};
    values.insert(values.end(), {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                                 static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec)});
  };
  take(db.table_name());
  for (const auto& index : db.indices()) take(index->path());
  return values;
}

}  // namespace

bool CommandFrame::follow_outside_changes() {
  if (running_ || !definition_loaded()) return false;
  Database& db = *state_.database;
  // Nothing written since the last look: nothing to read again.
  std::vector<std::uint64_t> seen = files_fingerprint(db);
  if (seen == last_seen_) return false;
  {
    // Asked every second: a table in use is not worth a message each time.
    FileLock probe;
    if (!probe.acquire(db.table_name(), LockMode::kShared) && probe.busy()) return false;
  }
  running_ = true;
  forget_cached_file_contents();
  const bool read = db.begin_command(LockMode::kShared);
  db.end_command();
  running_ = false;
  if (read) last_seen_ = std::move(seen);
  return read;
}

CommandFrame::Outcome CommandFrame::run_command(int id) {
  if (!running_) state_.report_written.clear();
  const bool ran = run_framed(needs_definition(id), lock_mode(id), [id](CommandContext& context) {
    switch (id) {
      case kLoadHeader:
      case kReindex:
      case kChangeIndex:
      case kDbfFromHeader:
      case kHeaderFromDbf:
      case kCalculator:
        run_definition_command(context, id);
        break;
      case kChangeDirectory:
        change_directory(context);
        break;
      case kQuit:
        break;
      case kBrowseRecords:
        // The grid follows the current index: checked here, inside the
        // command, so that one that no longer matches is said (and offered
        // for a rebuild) before the grid opens.
        if (context.state.database && context.state.database->loaded()) context.state.database->current_index_matches();
        break;
      case kModifyRecords:
      case kAddRecords:
      case kUndeleteRecords:
        run_record_command(context, id);
        break;
      case kReportAllRecords:
      case kReportInputCriterion:
      case kReportCriterionFromFile:
        run_report_command(context, id);
        break;
      case kImportSdf:
      case kImportSdfByKey:
      case kImportDbf:
      case kImportDbfByName:
      case kExportSdf:
      case kExportDbf:
      case kRecalculateAll:
      case kExportCsv:
      case kImportCsv:
      case kExportSql:
      case kExportXlsx:
      case kPackTable:
      case kModifyStructure:
        run_transfer_command(context, id);
        break;
      default:
        break;
    }
  });
  if (!ran) return Outcome::kIgnored;
  if (id == kQuit) return Outcome::kQuit;
  if (id == kBrowseRecords && definition_loaded()) return Outcome::kBrowse;
  if (!state_.report_written.empty()) return Outcome::kShowReport;
  return Outcome::kRestoreWindow;
}

CommandFrame::Outcome CommandFrame::open_recent(const std::string& path, bool& missing) {
  missing = false;
  const bool ran = run_framed(false, LockMode::kShared, [&path, &missing](CommandContext& context) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
      missing = true;
      report(kMissing, kRecentGone, path.c_str());
      return;
    }
    load_definition_or_table(context.state, path);
  });
  return ran ? Outcome::kRestoreWindow : Outcome::kIgnored;
}

CommandFrame::Outcome CommandFrame::run_record_action(RecordAction action, std::uint32_t record) {
  // Each action changes the record and its index entries.
  const bool ran = run_framed(true, LockMode::kExclusive, [action, record](CommandContext& context) {
    run_browse_action(context, action, record);
  });
  return ran ? Outcome::kRestoreWindow : Outcome::kIgnored;
}

std::string CommandFrame::undo_label() const {
  std::string label(kUndoItem);
  if (!running_ && definition_loaded()) {
    const std::string what = state_.database->undo_description();
    if (!what.empty()) label += " " + what;
  }
  return label;
}

bool CommandFrame::can_undo() const {
  return !running_ && definition_loaded() && !state_.database->undo_description().empty();
}

CommandFrame::Outcome CommandFrame::undo() {
  const bool ran = run_framed(true, LockMode::kExclusive, [](CommandContext& context) {
    Database& db = context.db();
    if (db.undo_description().empty()) {
      report(1, "Nothing to undo");
      return;
    }
    db.undo();
  });
  return ran ? Outcome::kRestoreWindow : Outcome::kIgnored;
}

CommandFrame::Outcome CommandFrame::run_cell_edit(std::uint32_t record, int field, const std::string& text) {
  const bool ran = run_framed(true, LockMode::kExclusive, [record, field, &text](CommandContext& context) {
    run_browse_edit(context, record, field, text);
  });
  return ran ? Outcome::kRestoreWindow : Outcome::kIgnored;
}

}  // namespace tally
