// Database: the table built anew beside the old one and put in place with
// one rename (begin_/commit_/abandon_table_replacement), and an import
// held until the rebuild that follows it makes it final or undoes it.
#include "db/database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "db/definition.h"
#include "db/undo_log.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "editor/record_editor.h"
#include "expr/expression.h"
#include "index/index_file.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Copies the first `length` bytes of `from` to `to` (both open, `to`
// empty): a header with what other writers keep between its descriptors
// and its first record (a backlink, a gap). False on failure, errno set.
bool copy_file_start(int from, int to, std::size_t length) {
  std::vector<char> bytes(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(from, bytes.data() + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // A file shorter than its header: write_header writes the rest.
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t put = 0; put < got;) {
    const ssize_t n = ::pwrite(to, bytes.data() + put, got - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Database::create_replacement_file(const std::string& fresh, FileHandle& probe) {
  ::unlink(fresh.c_str());  // Left by a command that was killed.
  if (!probe.open(fresh, "w+b")) return false;
  // Locked before it can take the table's place, so that no other program
  // works on it between the rename and the end of this command.
  if (!replacement_lock_.acquire(fresh, LockMode::kExclusive)) {
    probe.close();
    ::unlink(fresh.c_str());
    return report(1, "Could not create file %s", fresh.c_str());
  }
  return true;
}

bool Database::open_replacement_file(const std::string& fresh) {
  if (reopen_table_file(fresh, "r+b")) return true;
  replacement_lock_.release();
  ::unlink(fresh.c_str());
  reopen_table_file(table_name_, "r+b");
  return false;
}

bool Database::begin_table_replacement(bool keep_records) {
  if (!table_ || replacing_) return false;
  const std::string fresh = replacement_name(replacement_target(table_name_));
  FileHandle probe;
  if (!create_replacement_file(fresh, probe)) return false;
  bool made;
  if (keep_records) {
    std::fflush(table_file_->stream());
    made = copy_whole_file(fileno(table_file_->stream()), fileno(probe.stream()));
  } else {
    // The header as it is, up to the first record, so that the empty table
    // is as long as its header says.
    std::fflush(table_file_->stream());
    made = copy_file_start(fileno(table_file_->stream()), fileno(probe.stream()), table_->header_length());
  }
  probe.close();
  if (!made) {
    replacement_lock_.release();
    ::unlink(fresh.c_str());
    return report(1, "Could not create file %s", fresh.c_str());
  }
  if (!open_replacement_file(fresh)) return false;
  replacing_ = true;
  if (!keep_records) {
    table_->set_record_count(0);
    if (!table_->write_header()) {
      abandon_table_replacement();
      return false;
    }
  }
  return true;
}

bool Database::commit_table_replacement() {
  if (!replacing_) return false;
  // A table reached through a symbolic link is replaced where the link
  // leads, and the link stays.
  const std::string target = replacement_target(table_name_);
  const std::string fresh = replacement_name(target);
  if (std::fflush(table_file_->stream()) != 0 || !sync_descriptor(fileno(table_file_->stream()))) {
    report(1, "Could not flush %s to the disk", fresh.c_str());
    abandon_table_replacement();
    return false;
  }
  if (!rename_into_place(fresh, target)) {
    const int error = errno;
    // The rename may have happened even when the folder could not be
    // flushed; then the new table is the table.
    struct stat named {};
    if (::stat(table_name_.c_str(), &named) == 0 && named.st_ino == replacement_lock_.inode()) {
      replacing_ = false;
      lock_ = std::move(replacement_lock_);
      kept_structure_.reset();
      report(kNoError, "%s is in place, but flushing its folder to the disk failed: %s", table_name_.c_str(),
             std::strerror(error));
      reopen_table_file(table_name_, "r+b");
      return true;
    }
    report(1, "Could not put %s in place of %s: %s", fresh.c_str(), table_name_.c_str(), std::strerror(error));
    abandon_table_replacement();
    return false;
  }
  replacing_ = false;
  lock_ = std::move(replacement_lock_);
  kept_structure_.reset();
  // The same file, now under the table's name.
  reopen_table_file(table_name_, "r+b");
  return true;
}

void Database::abandon_table_replacement() {
  if (!replacing_) return;
  replacing_ = false;
  for (const std::string& target : companions_) ::unlink(replacement_name(target).c_str());
  companions_.clear();
  const std::string fresh = replacement_name(replacement_target(table_name_));
  table_file_->close();
  ::unlink(fresh.c_str());
  replacement_lock_.release();
  if (kept_structure_) {
    // The new structure goes, what borrows its table first (swap, then the
    // kept one dies in member order).
    swap_structure(*kept_structure_);
    kept_structure_.reset();
  }
  if (reopen_table_file(table_name_, "r+b")) table_->refresh_record_count();
}

void Database::swap_structure(Structure& other) {
  std::swap(table_, other.table);
  std::swap(codec_, other.codec);
  std::swap(record_buffer_, other.record_buffer);
  std::swap(indices_, other.indices);
  std::swap(current_index_, other.current_index);
  std::swap(editor_, other.editor);
  std::swap(calculations_, other.calculations);
  std::swap(search_expression_, other.search_expression);
  std::swap(index_match_, other.index_match);
  matching_index_ = nullptr;
}

bool Database::begin_structure_replacement(const std::vector<FieldShape>& fields, const Definition* definition) {
  if (!table_ || replacing_ || !held_ || fields.empty()) return false;
  // A change of structure is not offered for undo: the old table, memo and
  // index files put back would not fit the definition and the form, which
  // follow the new structure. The backup names the holding made go.
  undo_->pending.reset();
  const std::string fresh = replacement_name(replacement_target(table_name_));
  {
    FileHandle probe;
    if (!create_replacement_file(fresh, probe)) return false;
  }
  // The header is written as dBASE III writes it (dBASE IV's with memo
  // kept): another writer's layout (a Visual FoxPro backlink) is not made
  // anew.
  const uint8_t version = table_->version() == 0x83 || table_->version() == 0x8B ? table_->version() : 3;
  const uint8_t mark = table_->codepage_mark();
  std::fflush(table_file_->stream());
  if (!open_replacement_file(fresh)) return false;
  replacing_ = true;
  // From here on a failure is the abandon of the replacement, which puts
  // the kept structure back.
  auto fail = [this]() {
    abandon_table_replacement();
    return false;
  };
  kept_structure_ = std::make_unique<Structure>();
  swap_structure(*kept_structure_);
  table_ = try_make<Table>(*table_file_, version);
  if (!table_) return report_code(kOutOfMemory), fail();
  for (const FieldShape& f : fields) {
    const int before = table_->field_count();
    if (table_->add_field(f.name, f.type, static_cast<uint16_t>(f.length), static_cast<uint8_t>(f.decimals)) == before)
      return fail();
  }
  table_->set_codepage_mark(mark);
  if (!table_->write_header() || !table_->read_header()) return fail();
  attach_memo_file(*table_, table_name_, true);
  Definition bare;
  if (definition == nullptr) {
    bare.table_name = table_name_;
    bare.table_named = true;
    bare.entries = starting_entries(*table_);
    for (const DefinitionEntry& entry : bare.entries) bare.largest_row = std::max(bare.largest_row, entry.row);
    definition = &bare;
  }
  codec_ = try_make<RecordCodec>(*table_);
  record_buffer_ = try_make<RecordBuffer>(*table_);
  const EditorGeometry& g = definition->geometry;
  editor_ = try_make<RecordEditor>(*table_, table_name_, g.top, g.left, g.top + 2 + g.high, g.left + 1 + g.wide);
  if (!codec_ || !record_buffer_ || !editor_) return report_code(kOutOfMemory), fail();
  editor_->set_codepage(*codepage_);
  if (!build_editor(*definition, *table_, *editor_)) return fail();
  calculations_ = build_calculations(*definition, *table_);
  for (const Calculation& calculation : calculations_) {
    if (calculation.mode() == kCalcNever || calculation.expression_text().empty() || calculation.field_index() < 0)
      continue;
    Expression check(*record_buffer_, *environment_);
    check.set_subject(std::string("the calculation of field ") + table_->field(calculation.field_index()).name());
    if (!check.parse(calculation.expression_text())) return fail();
  }
  for (const DefinitionIndex& line : definition->indices) {
    auto index = try_make<IndexFile>(line.file_name, line.key_text, line.path);
    if (!index) return report_code(kOutOfMemory), fail();
    indices_.push_back(std::move(index));
  }
  index_match_.assign(indices_.size(), IndexMatch::kSuspect);
  record_buffer_->clear();
  return true;
}


void Database::hold_table_change(std::string_view what) {
  if (!table_) return;
  held_what_ = std::string(what);
  held_ = true;
  held_count_ = table_->record_count();
  held_end_ = table_->counted_end();
  begin_table_backup();
}

bool Database::commit_held_change() {
  if (replacing_) {
    // The import left the count of the new table to be written here.
    if (!table_->write_record_count()) {
      report(1, "Problem saving record");
      abandon_table_replacement();
      return false;
    }
    return commit_table_replacement();
  }
  if (table_->record_count() == held_count_) return true;
  uint64_t size = 0;
  bool ok = table_->write_record_count();
  // Bytes past the new count (an append killed before) go.
  if (ok && table_->check_appendable(size) && size > table_->counted_end())
    ok = table_->cut_back_to(table_->counted_end());
  if (!ok) {
    report(1, "Problem saving record");
    undo_held_change();
    return false;
  }
  return sync_table();
}

bool Database::undo_held_change() {
  if (replacing_) {
    abandon_table_replacement();
    return true;
  }
  // The count as it was goes back into the header (a commit may have
  // written the new one already) and the records past it go.
  struct stat st {};
  std::FILE* stream = table_file_->stream();
  const bool grown = stream != nullptr && (std::fflush(stream), ::fstat(fileno(stream), &st) == 0) &&
                     static_cast<uint64_t>(st.st_size) > held_end_;
  if (table_->record_count() == held_count_ && !grown) return true;
  table_->set_record_count(held_count_);
  return table_->cut_back_to(held_end_) && sync_table();
}

void Database::replace_with_table(const std::string& target) {
  if (replacing_) companions_.push_back(replacement_target(target));
}

bool Database::release_table_change() {
  if (!held_) return true;
  held_ = false;
  if (!companions_.empty()) {
    // Only the commit of a rebuild puts them in place with the table.
    report_undo(undo_held_change());
    return false;
  }
  return commit_held_change();
}
}  // namespace tally
