// Database: undo of this program's last changes (db/undo_log.h). The
// record changes keep what their undo needs around the change itself;
// undo puts it back through the same record-change path. A table change
// keeps backup names of its files and is undone by renames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/table_commit.h"
#include "db/undo_log.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/little_endian.h"

namespace tally {

namespace {

// The file a name leads to: a table reached through a symbolic link is
// changed, and put back, where the link leads.
std::string target_of(const std::string& path) { return replacement_target(path); }

}  // namespace

void Database::set_keep_undo(bool on) {
  keep_undo_ = on;
  if (!on) {
    undo_->pending.reset();
    undo_->clear();
  }
}

std::string Database::undo_description() const { return loaded_ ? undo_->description() : std::string(); }

std::vector<std::string> Database::own_file_paths() const {
  std::vector<std::string> paths;
  if (!table_) return paths;
  paths.push_back(target_of(table_name_));
  if (const MemoFile* memo = table_->memo()) paths.push_back(target_of(memo->path()));
  for (const std::unique_ptr<IndexFile>& index : indices_) paths.push_back(target_of(index->path()));
  return paths;
}

// --- Noting whose the files' state is ----------------------------------------

void Database::note_undo_state() {
  if (table_file_->stream() != nullptr) std::fflush(table_file_->stream());
  undo_->table_after = file_state(table_name_);
  undo_->memo_after = table_->memo() != nullptr ? file_state(table_->memo()->path()) : FileState{};
  undo_->noted = true;
}

bool Database::undo_state_is_ours() const {
  if (!undo_->noted) return false;
  const FileState memo = table_->memo() != nullptr ? file_state(table_->memo()->path()) : FileState{};
  return file_state(table_name_) == undo_->table_after && memo == undo_->memo_after;
}

bool Database::refuse_undo() {
  undo_->clear();
  return report(1, "The change cannot be undone: %s was changed by another program since", table_name_.c_str());
}

// --- Record changes, kept -----------------------------------------------------

void Database::prepare_undo(bool memos, RecordUndo& change) {
  // What was kept was kept of files that another program changed since:
  // it no longer says how to put them back.
  if (!undo_state_is_ours()) undo_->clear();
  if (memos && table_->memo() != nullptr) {
    FileSnapshot snapshot;
    if (take_snapshot(table_->memo()->path(), UndoLog::kMemoHead, ~uint64_t{0}, snapshot))
      change.memo = std::move(snapshot);
  }
}

ChangeStatus Database::write_record(uint32_t n, std::string_view record, MemoTexts memos) {
  if (!keeping_undo()) return change_record(n, record, std::move(memos));
  RecordUndo change;
  change.record = n;
  const bool memo_change = !memos.empty();
  prepare_undo(memo_change, change);
  bool readable = n >= 1 && n <= table_->record_count();
  if (readable) {
    change.before.assign(table_->record_length(), '\0');
    readable = table_->read_raw_records(n, 1, change.before.data()) == 1;
  }
  const ChangeStatus status = change_record(n, record, std::move(memos));
  if (status != ChangeStatus::kFailed && readable && (!memo_change || change.memo)) {
    change.after.assign(table_->record_length(), '\0');
    if (table_->read_raw_records(n, 1, change.after.data()) == 1) {
      const bool was_live = change.before[0] != kDeletedFlag;
      const bool live = change.after[0] != kDeletedFlag;
      change.kind = was_live == live ? UndoKind::kModify : live ? UndoKind::kUndelete : UndoKind::kDelete;
      undo_->push(std::move(change));
    } else {
      undo_->clear();
    }
  } else if (status != ChangeStatus::kFailed) {
    // Made, but not kept: what was kept before it cannot be undone past it.
    undo_->clear();
  }
  note_undo_state();
  return status;
}

ChangeStatus Database::append_record(std::string_view record, MemoTexts memos) {
  if (!keeping_undo()) return add_record(record, std::move(memos));
  RecordUndo change;
  change.kind = UndoKind::kAdd;
  const bool memo_change = !memos.empty();
  prepare_undo(memo_change, change);
  // What follows the counted records (an end-of-file mark) goes with the
  // append; its undo writes it back.
  const uint64_t end = table_->counted_end();
  const FileState before = file_state(table_name_);
  bool kept = before.exists && before.size >= end && before.size - end <= UndoLog::kTailLimit;
  if (kept && before.size > end) {
    FileSnapshot tail;
    kept = take_snapshot(table_name_, 0, end, tail);
    change.table_tail = std::move(tail.tail);
  }
  const ChangeStatus status = add_record(record, std::move(memos));
  if (status != ChangeStatus::kFailed && kept && (!memo_change || change.memo)) {
    change.record = table_->record_count();
    change.after.assign(table_->record_length(), '\0');
    if (table_->read_raw_records(change.record, 1, change.after.data()) == 1)
      undo_->push(std::move(change));
    else
      undo_->clear();
  } else if (status != ChangeStatus::kFailed) {
    undo_->clear();
  }
  note_undo_state();
  return status;
}

// --- Undo ---------------------------------------------------------------------

ChangeStatus Database::undo() {
  if (!loaded_ || !table_ || held_ || replacing_) return ChangeStatus::kFailed;
  if (undo_->table() != nullptr) return undo_table_change();
  if (undo_->records().empty()) {
    report(1, "Nothing to undo");
    return ChangeStatus::kFailed;
  }
  return undo_record_change();
}

ChangeStatus Database::undo_record_change() {
  if (!undo_state_is_ours()) {
    refuse_undo();
    return ChangeStatus::kFailed;
  }
  RecordUndo& change = undo_->last();
  const uint32_t n = change.record;
  std::string stored(table_->record_length(), '\0');
  const bool adding = change.kind == UndoKind::kAdd;
  if (n < 1 || n > table_->record_count() || (adding && n != table_->record_count()) ||
      table_->read_raw_records(n, 1, stored.data()) != 1 || stored != change.after) {
    refuse_undo();
    return ChangeStatus::kFailed;
  }
  undoing_ = true;
  ChangeStatus status = adding ? set_deleted(n, true) : change_record(n, change.before, {});
  bool finished = status != ChangeStatus::kFailed;
  if (finished && adding) {
    // The record now deleted, its entries gone, is still the last: the
    // table is cut back to the records it held, and what followed them is
    // written back.
    table_->set_record_count(n - 1);
    finished = table_->cut_back_to(table_->counted_end());
    if (finished && !change.table_tail.empty()) {
      std::FILE* stream = table_file_->stream();
      std::fflush(stream);
      const ssize_t put = ::pwrite(fileno(stream), change.table_tail.data(), change.table_tail.size(),
                                   static_cast<off_t>(table_->counted_end()));
      finished = put == static_cast<ssize_t>(change.table_tail.size());
    }
    finished = finished && sync_table();
    if (!finished) report(1, "Problem saving record");
    table_->goto_record(n - 1);
    if (n > 1) {
      table_->read_raw_records(n - 1, 1, stored.data());
      put_in_buffer(stored);
    } else {
      record_buffer_->clear();
    }
  }
  if (finished && change.memo) {
    // Blocks past the old end were written by this change (or by changes
    // undone, or failed, after it): nothing points at them any more.
    finished = restore_snapshot(*change.memo, false);
    std::string why;
    if (finished && table_->memo() != nullptr) finished = table_->memo()->refresh(why);
    if (!finished) report(1, "Could not write memo file %s", change.memo->path.c_str());
  }
  undoing_ = false;
  if (status != ChangeStatus::kFailed) {
    undo_->pop();
    if (!finished) status = ChangeStatus::kNotFinal;
  }
  note_undo_state();
  return status;
}

// --- Table changes ------------------------------------------------------------

void Database::begin_table_backup() {
  undo_->pending.reset();
  undo_->clear();
  if (!keep_undo_ || !table_) return;
  auto backup = std::make_unique<TableBackup>(held_what_);
  // The table as its file holds it: a replacement begun already works on a
  // new file, whose count may differ.
  uint32_t count = table_->record_count();
  if (replacing_) {
    FileSnapshot header;
    if (!take_snapshot(target_of(table_name_), 8, ~uint64_t{0}, header) || header.head.size() < 8) return;
    count = get_le32(reinterpret_cast<const unsigned char*>(header.head.data()) + 4);
  }
  backup->count_before = count;
  const uint64_t counted_end = table_->header_length() + uint64_t{count} * table_->record_length();
  const std::vector<std::string> paths = own_file_paths();
  const std::string memo_path = table_->memo() != nullptr ? target_of(table_->memo()->path()) : std::string();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    TableBackup::File file;
    file.is_table = i == 0;
    file.is_memo = !memo_path.empty() && paths[i] == memo_path && i == 1;
    file.in_place = file.is_table || file.is_memo;
    // The table's header and what follows its records; the memo file's
    // header. An index file is only ever replaced whole.
    const std::size_t head = file.is_table ? table_->header_length() : file.is_memo ? UndoLog::kMemoHead : 0;
    const uint64_t tail = file.is_table ? counted_end : ~uint64_t{0};
    if (!take_snapshot(paths[i], head, tail, file.snapshot)) continue;
    if (file.is_table && file.snapshot.tail.size() > UndoLog::kTailLimit) return;
    file.backup = undo_backup_name(paths[i]);
    ::unlink(file.backup.c_str());
    if (::link(paths[i].c_str(), file.backup.c_str()) != 0) return;  // No second name: no undo of it.
    const FileState linked = file_state(file.backup);
    if (!linked.same_file(file.snapshot.before)) {
      ::unlink(file.backup.c_str());
      return;
    }
    backup->files().push_back(std::move(file));
  }
  // Once the change is made, its files are as noted now; a failure on the
  // way has left them so.
  undo_->pending = std::move(backup);
}

void Database::settle_table_backup() {
  if (undo_->pending == nullptr || held_ || replacing_) return;
  std::unique_ptr<TableBackup> backup = std::move(undo_->pending);
  if (!loaded_ || !table_) return;
  if (table_file_->stream() != nullptr) std::fflush(table_file_->stream());
  bool changed = false;
  for (TableBackup::File& file : backup->files()) {
    file.after = file_state(file.snapshot.path);
    const FileState& before = file.snapshot.before;
    if (!file.after.exists) return;  // Gone: nothing to put back over.
    if (file.after.same_file(before)) {
      if (file.after.size == before.size) continue;
      // Changed in place: only an append is put back so.
      if (!file.in_place || file.after.size < before.size) return;
    }
    changed = true;
  }
  if (!changed) return;
  // An append in place needs no second name.
  for (TableBackup::File& file : backup->files()) {
    if (file.after.same_file(file.snapshot.before) && !file.backup.empty()) {
      ::unlink(file.backup.c_str());
      file.backup.clear();
    }
  }
  undo_->offer_table(std::move(backup));
  note_undo_state();
}

ChangeStatus Database::undo_table_change() {
  std::unique_ptr<TableBackup> backup = undo_->take_table();
  const std::string what = backup->what();
  // Every file as the change left it (an index's time aside: it is marked
  // current after each command), and every backup the very old file.
  for (const TableBackup::File& file : backup->files()) {
    const FileState now = file_state(file.snapshot.path);
    const bool same = file.in_place ? now == file.after
                                    : now.same_file(file.after) && now.size == file.after.size;
    if (!same) {
      refuse_undo();
      return ChangeStatus::kFailed;
    }
    if (!file.backup.empty() && !file_state(file.backup).same_file(file.snapshot.before)) {
      report(1, "The %s cannot be undone: its backup %s is gone", what.c_str(), file.backup.c_str());
      undo_->clear();
      return ChangeStatus::kFailed;
    }
  }
  // The files a rename puts back go back as one change: each gets its
  // replacement name (a link to its backup), and a commit file names the
  // renames (db/table_commit.h), so that a program killed part-way has them
  // finished by the next command that writes, never half done. The files
  // only appended to are put back in place afterwards, the table last:
  // until it is back, the indices' times say they do not describe it, and
  // a kill before leaves a mismatch that is found and reported.
  bool ok = true;
  bool table_renamed = false;
  bool memo_renamed = false;
  TableCommit commit;
  FileLock old_lock;
  const char* failed_path = nullptr;
  for (const TableBackup::File& file : backup->files()) {
    if (file.backup.empty()) continue;
    const std::string fresh = replacement_name(file.snapshot.path);
    ::unlink(fresh.c_str());
    if (::link(file.backup.c_str(), fresh.c_str()) != 0) {
      ok = false;
      failed_path = file.snapshot.path.c_str();
      break;
    }
    // Locked before it takes the table's name, as a new table is.
    if (file.is_table && !old_lock.acquire(fresh, LockMode::kExclusive)) {
      ok = false;
      failed_path = file.snapshot.path.c_str();
      break;
    }
    commit.renames.emplace_back(fresh, file.snapshot.path);
    table_renamed = table_renamed || file.is_table;
    memo_renamed = memo_renamed || file.is_memo;
  }
  const std::string commit_file = commit_name(table_name_);
  if (ok && !commit.renames.empty()) {
    std::vector<std::string> others;
    if (const MemoFile* memo = table_->memo()) others.push_back(memo->path());
    for (const std::unique_ptr<IndexFile>& index : indices_) others.push_back(index->path());
    if (!write_commit(commit_file, commit)) {
      ok = false;
      failed_path = commit_file.c_str();
    } else if (finish_commit(table_name_, others, true) != CommitOutcome::kFinished) {
      // Left for the next command that writes, which finishes it.
      report(1, "The undo of the %s is not complete: the next command that writes to %s completes it (%s)",
             what.c_str(), table_name_.c_str(), commit_file.c_str());
      ok = false;
    }
  }
  if (!ok) {
    for (const auto& rename : commit.renames)
      if (::access(commit_file.c_str(), F_OK) != 0) ::unlink(rename.first.c_str());
    table_renamed = memo_renamed = false;
  } else if (table_renamed) {
    lock_ = std::move(old_lock);
  }
  for (const TableBackup::File& file : backup->files()) {
    if (!ok || !file.backup.empty() || file.is_table) continue;
    ok = restore_snapshot(file.snapshot, true);
    if (!ok) failed_path = file.snapshot.path.c_str();
  }
  for (const TableBackup::File& file : backup->files()) {
    if (!ok || !file.backup.empty() || !file.is_table) continue;
    // Appended to in place: cut back, head and tail written again, its time
    // as it was, so that the indices put back are trusted as before.
    table_->set_record_count(backup->count_before);
    ok = table_->cut_back_to(table_->counted_end()) && sync_table() && restore_snapshot(file.snapshot, true);
    if (!ok) failed_path = file.snapshot.path.c_str();
  }
  if (!ok) {
    // What is not back yet stays under its backup name for the user.
    backup->keep_backups();
    if (failed_path != nullptr)
      report(1, "The %s could not be undone: %s: %s; Reindex repairs the indices", what.c_str(), failed_path,
             std::strerror(errno));
  }
  // Whatever was put back is read again.
  if (table_renamed && !reopen_table_file(table_name_, "r+b")) ok = false;
  if (!table_->refresh_record_count()) {
    loaded_ = false;
    report(1, "Table %s was changed by another program: load its header again", table_name_.c_str());
    return ChangeStatus::kFailed;
  }
  if (memo_renamed || table_renamed) {
    attach_memo_file(*table_, table_name_, true);
  } else if (MemoFile* memo = table_->memo()) {
    std::string why;
    memo->refresh(why);
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) index->open_index();
  note_index_stamps();
  table_->goto_record(table_->record_count() > 0 ? 1 : 0);
  record_buffer_->clear();
  note_undo_state();
  if (!ok) return ChangeStatus::kFailed;
  return ChangeStatus::kDone;
}

}  // namespace tally
