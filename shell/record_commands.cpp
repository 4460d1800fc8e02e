// "&Modify records", "&Add new records" and "&Undelete records".
#include <string>

#include "editor/record_editor.h"
#include "index/index_file.h"
#include "shell/commands.h"
#include "shell/key_chooser.h"
#include "support/error_sink.h"
#include "shell/menu.h"
#include "shell/record_forms.h"
#include "db/database.h"
#include "dbf/table.h"

namespace tally {
namespace {

constexpr const char* kEmptyDatabase = "Database appears to be empty";
constexpr const char* kNoDeletedRecords = "No more deleted records found";

// The choices of the Modify chooser, numbered as it answers them.
enum ModifyChoice : int {
  kFirst = 1,
  kLast,
  kPrevious,
  kNext,
  kMatch,
  kSearch,
  kAgain,
  kSelect,
  kCurrent,
  kDelete,
};

bool read_current(Database& db) {
  Table& table = *db.table();
  return table.read_record(*db.record_buffer(), table.current());
}

// Runs the Modify chooser's choice `choice` and answers whether a record
// now stands ready to be edited.
bool move_by_choice(CommandContext& c, int choice) {
  Database& db = c.db();
  switch (choice) {
    case kFirst: return db.first(true, true);
    case kLast: return db.last(true, true);
    case kPrevious: return db.previous(true, true);
    case kNext: return db.next(true, true);
    case kMatch: {
      // Said before the key is asked for, as "Select" does.
      if (db.current_index() == nullptr) return report(kNoError, "Must specify an index first");
      c.status.clear(c.ui);
      const bool ok = c.ask_data("Enter string to match to current index\n") && db.match(c.text);
      c.status.minimise(c.ui);
      return ok;
    }
    case kSearch: {
      c.status.clear(c.ui);
      if (!c.ask_data("Enter expression to search for\n")) return false;
      c.status.minimise(c.ui);
      switch (db.search(c.text)) {
        case SearchEnd::kFound: return true;
        // A text that does not parse has been reported: one message.
        case SearchEnd::kFailed: return false;
        case SearchEnd::kNotFound: break;
      }
      return report(kNoError, "No records found which match search expression");
    }
    case kAgain:
      if (db.search_again() == SearchEnd::kFound) return true;
      return report(kNoError, "No more records found which match search expression");
    case kSelect:
      if (db.current_index() == nullptr) return report(kNoError, "Must specify an index first");
      return select_record(db, c.ui);
    default:  // kCurrent
      return true;
  }
}

void modify_records(CommandContext& c) {
  Database& db = c.db();
  if (!db.first(true, true)) {
    report(kNoError, "%s", kEmptyDatabase);
    return;
  }
  while (true) {
    // The last choice: after an edit it counts as "First", so that a record
    // reached by "OK+Previous" or "OK+Next" is read before it is edited.
    int choice = c.modify_chooser.ask(c.ui, kModifyText);
    if (choice == 0) return;
    bool ok = true;
    if (choice == kDelete) {
      // The delete operation shows the record and moves on by itself;
      // "OK+Previous" and "OK+Next" go on deleting there.
      while (read_current(db)) {
        const int answer = delete_current(db, c.ui, true);
        if (answer != kEditOkPrevious && answer != kEditOkNext) break;
      }
    } else {
      ok = move_by_choice(c, choice);
      // Search and Again leave the found record in the buffer.
      bool needs_read = choice != kSearch && choice != kAgain;
      while (ok) {
        if (needs_read && !read_current(db)) break;
        int answer = modify_current(db, c.ui, true);
        if (answer == kEditOkPrevious && !db.previous(true, true)) answer = kEditOk;
        if (answer == kEditOkNext && !db.next(true, true)) answer = kEditOk;
        choice = kFirst;
        needs_read = true;
        if (answer != kEditOkPrevious && answer != kEditOkNext) break;
      }
    }
    if (!ok && (choice == kFirst || choice == kLast)) {
      report(kNoError, "%s", kEmptyDatabase);
      return;
    }
  }
}

void add_records(CommandContext& c) {
  // Each confirmed record offers the next; a cancel or a failure ends it.
  while (add_record(c.db(), c.ui, true) > kEditCancelled) {
  }
}

// Moves from the current record on, in file order, to the first deleted
// one; reports "No more deleted records found" when there is none.
bool find_deleted(Database& db) {
  Table& table = *db.table();
  while (!table.is_deleted(table.current())) {
    if (table.current() == table.record_count() || !db.next(false, false))
      return report(kNoError, "%s", kNoDeletedRecords);
  }
  return true;
}

void undelete_records(CommandContext& c) {
  Database& db = c.db();
  db.first(false, false);
  while (find_deleted(db)) {
    if (undelete_current(db, c.ui, true) == kEditOkNext) continue;
    if (c.question_chooser.ask(c.ui, kFindOtherDeleted, kFindOtherDeletedText) != 1) return;
    if (!db.next(false, false)) {
      report(kNoError, "%s", kNoDeletedRecords);
      return;
    }
  }
}

// Makes `record` current in the table and, when it has an entry, in the
// current index, with its bytes in the record buffer.
bool stand_on(Database& db, uint32_t record) {
  Table& table = *db.table();
  if (record == 0 || record > table.record_count() || !table.goto_record(record) ||
      !table.read_record(*db.record_buffer(), record))
    return report(1, "Problem reading record");
  IndexFile* index = db.current_index();
  std::string key;
  if (index != nullptr && !db.record_buffer()->is_deleted() && db.key_of(*index, key))
    index->find_matching_node(key, record);
  return true;
}

}  // namespace

void run_browse_action(CommandContext& c, CommandFrame::RecordAction action, uint32_t record) {
  Database& db = c.db();
  if (!stand_on(db, record)) return;
  const bool deleted = db.record_buffer()->is_deleted();
  switch (action) {
    case CommandFrame::RecordAction::kModify:
      if (deleted) {
        report(kNoError, "Record %u is deleted: undelete it to change it", record);
        return;
      }
      // A row opened from the grid is a record of its own: its first page.
      db.editor()->show_first_page();
      modify_current(db, c.ui, false);
      return;
    case CommandFrame::RecordAction::kDelete:
      if (deleted) {
        report(kNoError, "Record %u is deleted already", record);
        return;
      }
      delete_current(db, c.ui, false);
      return;
    case CommandFrame::RecordAction::kUndelete:
      if (!deleted) {
        report(kNoError, "Record %u is not deleted", record);
        return;
      }
      undelete_current(db, c.ui, false);
      return;
  }
}

void run_browse_edit(CommandContext& c, uint32_t record, int field, const std::string& text) {
  Database& db = c.db();
  if (!stand_on(db, record)) return;
  if (db.record_buffer()->is_deleted()) {
    report(kNoError, "Record %u is deleted: undelete it to change it", record);
    return;
  }
  // The form's own rules and write: the text typed as into the field's
  // box, the modify calculations, then the record change.
  if (!db.indices_ready_for_change()) return;
  const std::string stored = db.record_bytes();
  std::string refusal;
  if (!db.editor()->type_into(*db.record_buffer(), {{field, text}}, refusal)) {
    c.ui.message_box(refusal, RecordEditor::kMessageCaption);
    return;
  }
  if (db.record_bytes() == stored && db.record_buffer()->memo_edits().empty()) return;
  if (!db.apply_calc(kCalcOnModify)) return;
  db.write_record(record, db.record_bytes(), db.record_buffer()->memo_edits());
}

void run_record_command(CommandContext& c, int id) {
  // An index that cannot be used would miss every change: nothing starts.
  if (!c.db().indices_ready_for_change()) return;
  switch (id) {
    case kModifyRecords: modify_records(c); break;
    case kAddRecords: add_records(c); break;
    case kUndeleteRecords: undelete_records(c); break;
    default: break;
  }
}

}  // namespace tally
