#include "db/database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "btree/btree.h"
#include "support/durable.h"
#include "support/little_endian.h"
#include "dbf/codepage.h"
#include "dbf/field_value.h"
#include "editor/field_editor.h"
#include "editor/memo_field_editor.h"
#include "editor/record_editor.h"
#include "expr/expression.h"
#include "index/lookup.h"
#include "expr/value.h"
#include "support/error_sink.h"
#include "support/progress.h"
#include "support/try_make.h"
#include "support/ui.h"
#include "db/definition.h"
#include "db/table_commit.h"
#include "index/index_file.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"

namespace tally {

namespace {

// The single-choice dialog's caption; it shows no message of its own.
constexpr std::string_view kChooserCaption = "Choose item";

// Columns of the two-column layout of a written definition, and its first row.
constexpr int kFirstColumn = 12;
constexpr int kSecondColumn = 52;
constexpr int kFirstRow = 3;
// Records are read for a rebuild in blocks of about this many bytes: a
// million records take a few dozen reads instead of a seek and a read each.
constexpr std::size_t kRebuildBlockBytes = 1 << 20;

// Fields longer than this get a visible width of this many characters.
constexpr int kWrittenVisibleWidth = 20;

}  // namespace

std::string_view codepage_source_name(CodepageSource source) {
  switch (source) {
    case CodepageSource::kDefinition: return "definition";
    case CodepageSource::kHeader: return "header";
    case CodepageSource::kCpg: return "cpg";
    case CodepageSource::kDefault: break;
  }
  return "default";
}

std::string cpg_path(std::string_view table_path, std::string_view extension) {
  std::string name(table_path);
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot >= base) name.erase(dot);
  name += extension;
  return name;
}

const Codepage& table_codepage(const Table& table, std::string_view table_path, const Codepage* from_definition,
                               CodepageSource& source) {
  if (from_definition != nullptr) {
    source = CodepageSource::kDefinition;
    return *from_definition;
  }
  if (const Codepage* page = Codepage::by_mark(table.codepage_mark())) {
    source = CodepageSource::kHeader;
    return *page;
  }
  for (std::string_view extension : {".cpg", ".CPG"}) {
    // No .cpg file is the usual case: no message for it.
    std::FILE* cpg = std::fopen(cpg_path(table_path, extension).c_str(), "rb");
    if (cpg == nullptr) continue;
    char line[256];
    const bool read = std::fgets(line, sizeof line, cpg) != nullptr;
    std::fclose(cpg);
    if (!read) continue;
    if (const Codepage* page = Codepage::by_cpg(line)) {
      source = CodepageSource::kCpg;
      return *page;
    }
  }
  source = CodepageSource::kDefault;
  return Codepage::fallback();
}

Database::Database() : codepage_(&Codepage::fallback()) {}

// Members die in reverse order: the search expression, the editor and the
// indices (all bound to the record buffer) before the buffer, the buffer
// before the table, the table before its file.
Database::~Database() = default;

// --- Definitions ------------------------------------------------------------

bool Database::lock_table(LockMode mode) {
  if (lock_.acquire(table_name_, mode)) return true;
  if (lock_.busy()) return report(1, "%s is in use by another program", table_name_.c_str());
  // A table that cannot be opened is reported by the open that follows.
  return true;
}

bool Database::reopen_table_file(const std::string& name, const char* mode) {
  return table_file_->open(name, mode);
}

bool Database::load_definition(std::string_view path, LockMode mode) {
  // The lookups open their files again after a load, even by the same names.
  lookup_context().forget_names();

  // Everything is built beside the loaded definition and takes its place
  // only once it stands: a definition that fails to load leaves the one
  // loaded before it as it was. Locals die in reverse order, each before
  // what it borrows.
  Definition definition;
  if (!read_definition(path, definition)) return false;
  if (names_beside_definition_) place_beside_definition(path, definition);
  std::vector<std::unique_ptr<IndexFile>> indices;
  for (const DefinitionIndex& line : definition.indices) {
    auto index = try_make<IndexFile>(line.file_name, line.key_text, line.path);
    if (!index) return report_code(kOutOfMemory);
    indices.push_back(std::move(index));
  }
  // The table is locked for the command before anything of it is read.
  FileLock lock;
  if (!lock.acquire(definition.table_name, mode) && lock.busy())
    return report(1, "%s is in use by another program", definition.table_name.c_str());
  // An import killed while it was being made final is finished first.
  if (!finish_commit(definition.table_name))
    report(1, "Could not finish the import left half done in %s", definition.table_name.c_str());
  auto file = try_make<FileHandle>();
  if (!file) return report_code(kOutOfMemory);
  if (!file->open(definition.table_name, "r+b")) return false;
  auto table = try_make<Table>(*file, 3);
  if (!table) return report_code(kOutOfMemory);
  if (!table->read_header()) return false;
  // A memo file that is missing or damaged leaves the table usable, its
  // memo fields unavailable (reported once).
  attach_memo_file(*table, definition.table_name, true);
  CodepageSource codepage_source = CodepageSource::kDefault;
  const Codepage& codepage = table_codepage(*table, definition.table_name, definition.codepage, codepage_source);
  auto buffer = try_make<RecordBuffer>(*table);
  if (!buffer) return report_code(kOutOfMemory);
  const EditorGeometry& g = definition.geometry;
  auto editor = try_make<RecordEditor>(*table, definition.table_name, g.top, g.left, g.top + 2 + g.high,
                                       g.left + 1 + g.wide);
  if (!editor) return report_code(kOutOfMemory);
  editor->set_codepage(codepage);
  if (!build_editor(definition, *table, *editor)) return false;

  // The old definition goes, what refers to its table or record buffer
  // first.
  loaded_ = false;
  current_index_ = nullptr;
  indices_.clear();
  search_expression_.reset();
  editor_.reset();
  record_buffer_.reset();
  table_.reset();
  lock_ = std::move(lock);
  table_file_ = std::move(file);
  table_ = std::move(table);
  record_buffer_ = std::move(buffer);
  editor_ = std::move(editor);
  indices_ = std::move(indices);
  table_name_ = definition.table_name;
  geometry_ = definition.geometry;
  codepage_ = &codepage;
  codepage_source_ = codepage_source;
  loaded_ = true;

  for (const std::unique_ptr<IndexFile>& index : indices_) {
    // A record operation killed after its record was written: the index
    // change it journaled is complete and stays (opening would undo it).
    std::string note;
    if (index->interrupted_change_note(note) && change_was_made(note)) index->keep_interrupted_change();
    if (index->open_index() && index->bind_key(*record_buffer_) && current_index_ == nullptr)
      current_index_ = index.get();
  }
  record_buffer_->clear();
  return true;
}

bool Database::build_editor(const Definition& definition, const Table& table, RecordEditor& editor) {
  const EditorGeometry& g = definition.geometry;
  for (const DefinitionEntry& entry : definition.entries) {
    if (entry.name.empty()) {
      if (entry.prompt.empty())
        return report(1, "Field with no name or prompt before line %s", entry.ended_at.c_str());
      editor.add_field_editor(std::make_unique<FieldEditor>(entry.row, entry.column, entry.prompt));
      continue;
    }
    const int field = table.field_index(entry.name);
    if (field < 0)
      return report(1, "Field %s is not in file %s", entry.name.c_str(), definition.table_name.c_str());
    const int table_length = table.field(field).length();
    if (entry.length && *entry.length != table_length)
      return report(1, "Length incorrect for field %s (should be %d)", entry.name.c_str(), table_length);
    int visible = entry.visible.value_or(table_length);
    // The entry box must fit the form; a field placed beyond its right edge
    // gets no visible width rather than a negative one.
    const long long room = static_cast<long long>(g.wide) - entry.column - 3;
    if (room < visible) visible = room < 0 ? 0 : static_cast<int>(room);
    const int prompt_column = entry.column - static_cast<int>(entry.prompt.size());
    char* data = editor.field_data(field);
    if (is_memo_field(table.field(field))) {
      // The box takes the rows down to the next field's (or the page's
      // end), at most kMemoBoxMaxRows.
      int rows = kMemoBoxMaxRows;
      const int page_end = g.high > 0 ? (entry.row / g.high + 1) * g.high : entry.row + kMemoBoxMaxRows;
      rows = std::min(rows, page_end - entry.row);
      for (const DefinitionEntry& other : definition.entries)
        if (other.row > entry.row) rows = std::min(rows, other.row - entry.row);
      editor.add_field_editor(std::make_unique<MemoFieldEditor>(entry.row, prompt_column, entry.prompt,
                                                                editor.working_copy(), visible, rows,
                                                                entry.calculation, field));
    } else if (entry.type == 'D') {
      editor.add_field_editor(std::make_unique<DateFieldEditor>(
          entry.row, prompt_column, entry.prompt, data, visible, table_length, entry.calculation, field));
    } else {
      editor.add_field_editor(std::make_unique<TextFieldEditor>(
          entry.row, prompt_column, entry.prompt, data, visible, table_length, entry.calculation, field));
    }
  }
  // A HIGH of 0 or less would divide by zero: such a form has one page.
  editor.set_page_count(g.high > 0 ? definition.largest_row / g.high + 1 : 1);
  return true;
}


bool Database::begin_command(LockMode mode) {
  if (!loaded_ || !table_) return false;
  if (!lock_table(mode)) return false;
  if (!lock_.held()) return false;  // The table is gone: its open reports why.
  // What a program killed since the last command left half done is
  // settled first, as a load settles it.
  if (!finish_commit(table_name_))
    report(1, "Could not finish the import left half done in %s", table_name_.c_str());
  struct stat open_file {};
  const bool same = table_file_->stream() != nullptr && ::fstat(fileno(table_file_->stream()), &open_file) == 0 &&
                    open_file.st_dev == lock_.device() && open_file.st_ino == lock_.inode();
  // Another program put a new table file in place: work on that one.
  if (!same && !reopen_table_file(table_name_, "r+b")) {
    lock_.release();
    return false;
  }
  if (!table_->refresh_record_count()) {
    loaded_ = false;
    lock_.release();
    return report(1, "Table %s was changed by another program: load its header again", table_name_.c_str());
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->is_open()) continue;
    std::string note;
    const bool interrupted = index->interrupted_change_note(note);
    if (interrupted && change_was_made(note)) index->keep_interrupted_change();
    // Opening again rolls back a change that was not made.
    if (interrupted || index->replaced_on_disk()) index->open_index();
  }
  return true;
}

bool Database::indices_ready_for_change() const {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->usable())
      return report(1, "Index file %s cannot be used: Reindex repairs it", index->file_name().c_str());
  }
  return true;
}

bool Database::sync_table() {
  if (table_file_->stream() != nullptr &&
      (std::fflush(table_file_->stream()) != 0 || !sync_descriptor(fileno(table_file_->stream()))))
    return report(1, "Could not flush %s to the disk", table_name_.c_str());
  return true;
}

bool Database::sync_files() {
  if (!sync_table()) return false;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->is_open() && !sync_path(index->path()))
      return report(1, "Could not flush %s to the disk", index->file_name().c_str());
  }
  return true;
}

namespace {

// Copies all of `from` to `to` (both open, `to` empty). False on any
// failure, errno set.
bool copy_whole_file(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  off_t in = 0;
  off_t out = 0;
  while (in < st.st_size) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(st.st_size - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // No kernel copy here: by hand.
      char buffer[1 << 16];
      while (true) {
        ssize_t got = ::pread(from, buffer, sizeof buffer, in);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
          ssize_t put = ::pwrite(to, buffer + done, static_cast<std::size_t>(got - done), out);
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
          }
          done += put;
          out += put;
        }
        in += got;
      }
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;  // The file is shorter than it was.
      return false;
    }
  }
  return true;
}

}  // namespace

bool Database::begin_table_replacement(bool keep_records) {
  if (!table_ || replacing_) return false;
  const std::string fresh = replacement_name(replacement_target(table_name_));
  ::unlink(fresh.c_str());  // Left by a command that was killed.
  FileHandle probe;
  if (!probe.open(fresh, "w+b")) return false;
  // Locked before it can take the table's place, so that no other program
  // works on it between the rename and the end of this command.
  if (!replacement_lock_.acquire(fresh, LockMode::kExclusive)) {
    probe.close();
    ::unlink(fresh.c_str());
    return report(1, "Could not create file %s", fresh.c_str());
  }
  bool made;
  if (keep_records) {
    std::fflush(table_file_->stream());
    made = copy_whole_file(fileno(table_file_->stream()), fileno(probe.stream()));
  } else {
    made = true;
  }
  probe.close();
  if (!made) {
    replacement_lock_.release();
    ::unlink(fresh.c_str());
    return report(1, "Could not create file %s", fresh.c_str());
  }
  if (!reopen_table_file(fresh, "r+b")) {
    replacement_lock_.release();
    ::unlink(fresh.c_str());
    reopen_table_file(table_name_, "r+b");
    return false;
  }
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
      return report(1, "Could not flush the folder of %s to the disk: %s", table_name_.c_str(), std::strerror(error));
    }
    report(1, "Could not put %s in place of %s: %s", fresh.c_str(), table_name_.c_str(), std::strerror(error));
    abandon_table_replacement();
    return false;
  }
  replacing_ = false;
  lock_ = std::move(replacement_lock_);
  // The same file, now under the table's name.
  reopen_table_file(table_name_, "r+b");
  return true;
}

void Database::abandon_table_replacement() {
  if (!replacing_) return;
  replacing_ = false;
  const std::string fresh = replacement_name(replacement_target(table_name_));
  table_file_->close();
  ::unlink(fresh.c_str());
  replacement_lock_.release();
  if (reopen_table_file(table_name_, "r+b")) table_->refresh_record_count();
}

void Database::hold_table_change() {
  if (!table_) return;
  held_ = true;
  held_count_ = table_->record_count();
  held_end_ = table_->counted_end();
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

void Database::undo_held_change() {
  if (replacing_) {
    abandon_table_replacement();
  } else if (table_->record_count() != held_count_) {
    table_->set_record_count(held_count_);
    table_->cut_back_to(held_end_);
  }
}

bool Database::release_table_change() {
  if (!held_) return true;
  held_ = false;
  return commit_held_change();
}

bool Database::create_table_from_definition(std::string_view path) {
  Definition definition;
  if (!read_definition(path, definition)) return false;
  if (names_beside_definition_) place_beside_definition(path, definition);
  const std::string& name = definition.table_name;

  // The existing table is checked for before anything is written, so that a
  // refused creation leaves the existing table and its index files as they
  // were.
  if (std::FILE* existing = std::fopen(name.c_str(), "rb")) {
    std::fclose(existing);
    return report(1, "File %s already exists", name.c_str());
  }
  // A table with memo fields is a dBASE III table with memo (version
  // 0x83) and its .dbt: the dialect every reader of .dbf files knows.
  bool memos = false;
  {
    int length = 0;
    for (const DefinitionEntry& entry : definition.entries) {
      if (entry.length) length = *entry.length;
      if (entry.name.empty() || entry.type != kMemoType) continue;
      if (length != kMemoFieldLength)
        return report(1, "Memo field %s must have length %d", entry.name.c_str(), kMemoFieldLength);
      memos = true;
    }
  }
  // Nor is a memo file from elsewhere emptied.
  if (memos) {
    const std::string existing = find_memo_file(name, MemoDialect::kDbase3);
    if (!existing.empty()) return report(1, "File %s already exists", existing.c_str());
  }
  FileHandle file;
  if (!file.open(name, "w+b")) return false;
  auto table = try_make<Table>(file, memos ? kDbase3MemoVersion : 3);
  if (!table) return report_code(kOutOfMemory);
  // A field without an "L" line takes the length of the entry before it;
  // decimals are given for each field on its own.
  int length = 0;
  for (const DefinitionEntry& entry : definition.entries) {
    if (entry.length) length = *entry.length;
    const int decimals = entry.decimals.value_or(0);
    if (!entry.name.empty())
      table->add_field(entry.name, entry.type, static_cast<uint8_t>(length),
                       static_cast<uint8_t>(decimals < 0 || decimals > 255 ? 0 : decimals));
  }
  // Every key must parse over the new fields: a table whose index could
  // never be built would refuse every change ("cannot be used") and no
  // Reindex could repair it. The refused creation leaves nothing behind.
  {
    RecordBuffer record(*table);
    for (const DefinitionIndex& line : definition.indices) {
      IndexFile index(line.file_name, line.key_text, line.path);
      if (!index.bind_key(record)) {
        file.close();
        ::unlink(name.c_str());
        return false;
      }
    }
  }
  // A failure to create an index file is reported and does not stop the
  // table from being created; Reindex makes the file later.
  for (const DefinitionIndex& line : definition.indices) {
    IndexFile index(line.file_name, line.key_text, line.path);
    if (index.create_index()) index.close();
  }
  const Codepage& codepage = definition.codepage != nullptr ? *definition.codepage : Codepage::fallback();
  table->set_codepage_mark(codepage.mark());
  if (!table->write_header()) return false;
  if (memos && !MemoFile::create(memo_path_for(name, MemoDialect::kDbase3), MemoDialect::kDbase3, name)) {
    file.close();
    ::unlink(name.c_str());
    return false;
  }
  return write_cpg(name, codepage);
}

bool write_cpg(std::string_view table_path, const Codepage& codepage) {
  // A page without a mark of its own is named by the file that GIS programs
  // and the other .dbf readers look for beside the table.
  if (codepage.cpg_text().empty()) return true;
  const std::string path = cpg_path(table_path);
  FileHandle file;
  if (!file.open(path, "wb")) return false;
  if (!file.write_text(codepage.cpg_text()) || std::fflush(file.stream()) != 0)
    return report(1, "Could not write file %s", path.c_str());
  return true;
}

bool Database::write_definition_from_table(const Table& table, std::string_view path, std::string_view table_name) {
  // The definition must never take the place of the table it describes
  // (under another spelling or through a link), nor of an index file.
  const std::string target(path);
  struct stat out {};
  if (::stat(target.c_str(), &out) == 0) {
    struct stat source {};
    if (table.file().stream() != nullptr && ::fstat(fileno(table.file().stream()), &source) == 0 &&
        source.st_dev == out.st_dev && source.st_ino == out.st_ino)
      return report(1, "Cannot write the header to %s: it is the table", target.c_str());
    if (BTreePtr tree = open_tree(target, O_RDONLY))
      return report(1, "Cannot write the header to %s: it is an index file", target.c_str());
  }
  FileHandle file;
  if (!file.open(path, "w")) return false;
  int column = kFirstColumn;
  int row = kFirstRow;
  bool written = true;
  if (!table_name.empty())
    written = file.print("DBF=%.*s\n", static_cast<int>(table_name.size()), table_name.data()) >= 0;
  for (int i = 0; i < table.field_count(); ++i) {
    const FieldDesc& field = table.field(i);
    written = written && file.print("N%s\nT%c\nL%d", field.name(), field.type(), static_cast<int>(field.length())) >= 0;
    if (field.decimals() > 0) written = written && file.print(".%d", static_cast<int>(field.decimals())) >= 0;
    written = written && file.print("\nC%d\nR%d\n", column, row) >= 0;
    if (field.length() > kWrittenVisibleWidth) written = written && file.print("V%d\n", kWrittenVisibleWidth) >= 0;
    if (column == kFirstColumn) {
      column = kSecondColumn;
    } else {
      column = kFirstColumn;
      ++row;
    }
  }
  written = written && std::fflush(file.stream()) == 0;
  if (!written) return report(1, "Could not write file %s", std::string(path).c_str());
  file.close();
  return true;
}

// --- Navigation -------------------------------------------------------------

bool Database::first(bool use_index, bool skip_deleted) {
  return table_ && goto_first(*table_, use_index ? current_index_ : nullptr, skip_deleted);
}

bool Database::last(bool use_index, bool skip_deleted) {
  return table_ && goto_last(*table_, use_index ? current_index_ : nullptr, skip_deleted);
}

bool Database::previous(bool use_index, bool skip_deleted) {
  return table_ && goto_previous(*table_, use_index ? current_index_ : nullptr, skip_deleted);
}

bool Database::next(bool use_index, bool skip_deleted) {
  return table_ && goto_next(*table_, use_index ? current_index_ : nullptr, skip_deleted);
}

bool Database::match(std::string_view text) {
  return table_ && goto_near_match(*table_, text, current_index_);
}

bool Database::select(Ui& ui) {
  if (!table_ || current_index_ == nullptr) return false;
  const uint32_t record = current_index_->select_by_key(ui);
  return record != 0 && table_->goto_record(record);
}

// --- Search -----------------------------------------------------------------

bool Database::search(std::string_view text) {
  search_expression_.reset();
  if (!record_buffer_) return false;
  auto expression = try_make<Expression>(*record_buffer_);
  if (!expression) return report_code(kOutOfMemory);
  if (!expression->parse(text)) return false;
  search_expression_ = std::move(expression);
  return search_from(false);
}

bool Database::search_again() {
  if (!search_expression_) return report(1, "No search expression has been specified");
  return search_from(true);
}

bool Database::search_from(bool again) {
  bool moved = again ? next(true, true) : first(true, true);
  bool examined = false;
  Value value;
  while (true) {
    bool matched = false;
    bool failed = !moved || !table_->read_record(*record_buffer_, table_->current());
    if (!failed) {
      examined = true;
      // An evaluation without a value has been reported; going on would
      // report it again for every record, so the search ends there.
      if (!search_expression_->evaluate(value)) failed = true;
      else matched = value.is_true();
    }
    if (failed) {
      if (examined || again) first(true, true);
      search_expression_.reset();
      return false;
    }
    if (matched) return true;
    moved = next(true, true);
  }
}

// --- Calculations -----------------------------------------------------------

bool Database::apply_calc(int mask) {
  if (!editor_ || !record_buffer_) return false;
  for (const std::unique_ptr<FieldEditor>& item : editor_->field_editors()) {
    if ((item->calc_mode() & mask) == 0) continue;
    CalcFieldEditor* calc = item->as_calc();
    if (calc == nullptr) continue;
    std::unique_ptr<Value> value = calc->evaluate_calculation(*record_buffer_);
    if (!value) return false;
    const int index = calc->field_index();
    if (index >= 0 && index < table_->field_count() && is_memo_field(table_->field(index))) {
      record_buffer_->set_memo_edit(index, std::string(value->text()));
      continue;
    }
    if (!value->is_string() && index >= 0 && index < table_->field_count() &&
        is_number_type(table_->field(index).type())) {
      std::string bytes, message;
      if (!number_bytes(table_->field(index), value->number(), bytes, message)) return report(1, "%s", message.c_str());
      record_buffer_->set_field(index, bytes);
    } else {
      record_buffer_->set_field(index, value->text());
    }
  }
  return true;
}

// --- Index upkeep -----------------------------------------------------------

bool Database::key_of(IndexFile& index, std::string& key) const {
  return index.usable() && index.evaluate_key(key);
}

bool Database::set_current_index(IndexFile* index) {
  if (index != nullptr && !index->usable()) return false;
  current_index_ = index;
  return true;
}

IndexFile* Database::find_index(std::string_view file_name) const {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->file_name() == file_name) return index.get();
  }
  return nullptr;
}

bool Database::write_current(uint32_t n) {
  if (table_->write_record(*record_buffer_, n)) return true;
  return report(1, "Problem saving record");
}

// Keys of the record buffer for every index, in list order; an index that is
// not usable, or whose key has no value, gets none.
std::vector<std::optional<std::string>> Database::current_keys() const {
  std::vector<std::optional<std::string>> keys(indices_.size());
  std::string key;
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    if (key_of(*indices_[i], key)) keys[i] = key;
  }
  return keys;
}

bool Database::add_entries(uint32_t n) {
  std::string key;
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!key_of(*index, key)) continue;
    if (!index->add(key, n)) return false;
  }
  return ok;
}

void Database::position_current_index(uint32_t n) {
  std::string key;
  if (current_index_ != nullptr && key_of(*current_index_, key)) current_index_->find_matching_node(key, n);
}

bool Database::remove_entries(uint32_t n, const std::vector<std::optional<std::string>>& keys) {
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    if (!keys[i] || !indices_[i]->usable()) continue;
    if (indices_[i]->find_matching_node(*keys[i], n) && !indices_[i]->remove()) return false;
  }
  return true;
}

bool Database::begin_index_changes() {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->usable() && !index->begin_change()) {
      cancel_index_changes();
      return false;
    }
  }
  return true;
}

std::string Database::change_note(uint32_t n) const {
  std::string note(4 + 1 + record_buffer_->size(), '\0');
  put_le32(reinterpret_cast<unsigned char*>(note.data()), n);
  note[4] = record_buffer_->deleted_flag();
  std::memcpy(note.data() + 5, record_buffer_->data(), record_buffer_->size());
  return note;
}

bool Database::change_was_made(std::string_view note) {
  if (!table_ || note.size() != 4u + table_->record_length()) return false;
  const uint32_t n = get_le32(reinterpret_cast<const unsigned char*>(note.data()));
  if (n == 0 || n > table_->record_count()) return false;
  std::string stored(table_->record_length(), '\0');
  return table_->read_raw_records(n, 1, stored.data()) == 1 && stored == note.substr(4);
}

bool Database::prepare_index_changes(uint32_t n) {
  // Every journal is written before any index is touched: a failure
  // anywhere is then undone in every index.
  const std::string note = change_note(n);
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!ok || !index->usable()) continue;
    index->set_change_note(note);
    ok = index->prepare_change();
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (ok && index->usable()) ok = index->apply_change();
  }
  if (!ok) cancel_index_changes();
  return ok;
}

bool Database::end_index_changes() {
  bool ok = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (index->usable() && !index->end_change()) ok = false;
  }
  return ok;
}

void Database::cancel_index_changes() {
  for (const std::unique_ptr<IndexFile>& index : indices_) index->cancel_change();
}

int Database::record_change_failed() {
  cancel_index_changes();
  report(1, "Nothing was changed: %s and its indices are as they were", table_name_.c_str());
  return 0;
}

bool Database::make_final() {
  // The record reaches the disk before the journals go, so that after a
  // power loss the journals' notes still decide.
  const bool flushed = sync_table();
  return end_index_changes() && flushed;
}

// --- Record operations ------------------------------------------------------
//
// Each operation writes its index changes first (journaled, btree.h's
// begin_change), then the record, then removes the journals: the record is
// the point where the change becomes made. A program killed before it
// leaves journals that roll every index back at the next load; killed
// after it, journals whose note (change_note) the next load finds in the
// table, and the indices keep the change.

int Database::modify_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  const std::string before(record_buffer_->data(), record_buffer_->size());
  const std::vector<std::optional<std::string>> old_keys = current_keys();

  editor_->set_purpose("", kCalcOnModify);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  // Every byte counts, NULs included: a change after a NUL is a change. A
  // memo typed anew is a change too, though its pointer is not yet moved.
  if (std::memcmp(before.data(), record_buffer_->data(), before.size()) == 0 &&
      record_buffer_->memo_edits().empty())
    return result;

  if (!apply_calc(kCalcOnModify)) return 0;
  // Changed memos go into new blocks, on the disk before the record points
  // at them; the old text stays where it was until the record is written.
  if (!write_memo_edits(*record_buffer_)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    record_buffer_->clear_memo_edits();
    return record_change_failed();
  }
  std::string key;
  bool indexed = begin_index_changes();
  for (std::size_t i = 0; indexed && i < indices_.size(); ++i) {
    IndexFile& index = *indices_[i];
    if (!old_keys[i] || !key_of(index, key) || key == *old_keys[i]) continue;
    if (index.find_matching_node(*old_keys[i], n) && !index.remove()) indexed = false;
    if (indexed && !index.add(key, n)) indexed = false;
  }
  if (!indexed || !prepare_index_changes(n) || !write_current(n)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    return record_change_failed();
  }
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}

int Database::delete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  // The entries to remove are those of the record as stored, which the
  // buffer holds before the editor runs; edits made while confirming must
  // not hide the record's entries.
  const std::vector<std::optional<std::string>> keys = current_keys();

  editor_->set_purpose(kDeleteTitleLead, 0);
  int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  record_buffer_->mark_deleted();
  if (!begin_index_changes() || !remove_entries(n, keys) || !prepare_index_changes(n) || !write_current(n)) {
    record_buffer_->mark_live();
    return record_change_failed();
  }
  const bool flushed = make_final();

  if (result == kEditOkPrevious) {
    if (!previous(true, true)) {
      next(true, true);
      result = kEditOk;
    }
  } else if (result == kEditOk || result == kEditOkNext) {
    if (!next(true, true)) {
      previous(true, true);
      result = kEditOk;
    }
  }
  return flushed ? result : 0;
}

int Database::add_record(Ui& ui, bool navigation) {
  if (!table_) return 0;
  if (!indices_ready_for_change()) return 0;
  record_buffer_->clear();
  editor_->set_purpose("", kCalcOnAdd);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  if (!apply_calc(kCalcOnAdd)) return 0;
  uint64_t size = 0;
  if (!table_->check_appendable(size)) return 0;
  // The memos first, on the disk before the record that points at them.
  if (!write_memo_edits(*record_buffer_)) {
    record_buffer_->clear_memo_edits();
    return record_change_failed();
  }
  if (table_->record_count() == UINT32_MAX) return report(1, "Problem saving record");
  const uint64_t before = table_->counted_end();
  const uint32_t n = table_->record_count() + 1;
  // The record first, past the count; the count, written last, makes it
  // part of the table.
  if (!table_->write_record(*record_buffer_, n)) {
    table_->cut_back_to(before);
    report(1, "Problem saving record");
    return record_change_failed();
  }
  table_->goto_record(n);
  bool made = begin_index_changes() && add_entries(n) && prepare_index_changes(n);
  if (made) {
    table_->set_record_count(n);
    made = table_->write_record_count();
    if (!made) {
      report(1, "Problem saving record");
      table_->set_record_count(n - 1);
    }
  }
  if (!made) {
    cancel_index_changes();
    table_->cut_back_to(before);
    return record_change_failed();
  }
  // Bytes past the counted records (an append killed before) go.
  if (size > table_->counted_end()) table_->cut_back_to(table_->counted_end());
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}

int Database::undelete_current(Ui& ui, bool navigation) {
  if (!table_ || table_->current() < 1) return 0;
  if (!indices_ready_for_change()) return 0;
  const uint32_t n = table_->current();
  if (!table_->read_record(*record_buffer_, n)) return 0;
  // A live record has its entries already; adding them again would give it
  // two.
  if (!record_buffer_->is_deleted()) return 0;
  const std::string before(record_buffer_->data(), record_buffer_->size());
  editor_->set_purpose(kUndeleteTitleLead, 0);
  const int result = editor_->edit(ui, *record_buffer_, navigation);
  if (result == kEditCancelled) return 0;
  record_buffer_->mark_live();
  if (!begin_index_changes() || !add_entries(n) || !prepare_index_changes(n) || !write_current(n)) {
    std::memcpy(record_buffer_->data(), before.data(), before.size());
    record_buffer_->mark_deleted();
    return record_change_failed();
  }
  const bool flushed = make_final();
  position_current_index(n);
  return flushed ? result : 0;
}

// --- Index commands ---------------------------------------------------------

bool Database::change_index(Ui& ui) {
  std::vector<std::string> choices;
  choices.reserve(indices_.size() + 1);
  for (const std::unique_ptr<IndexFile>& index : indices_) choices.push_back(index->file_name());
  choices.emplace_back(kNoIndexChoice);
  while (true) {
    const int choice = ui.choose(kChooserCaption, "", choices);
    if (choice <= 0 || choice > static_cast<int>(choices.size())) return false;
    if (choice == static_cast<int>(choices.size())) {
      current_index_ = nullptr;
      return true;
    }
    IndexFile& index = *indices_[choice - 1];
    if (!index.usable() && record_buffer_ && index.open_index()) index.bind_key(*record_buffer_);
    if (index.usable()) {
      current_index_ = &index;
      return true;
    }
  }
}

bool Database::rebuild_indices() {
  if (!table_) return false;
  // Every index is built into a new file first; the old files stay in
  // place, untouched, until all the new ones are complete.
  bool made = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->create_replacement() || !index->bind_key(*record_buffer_)) {
      made = false;
      break;
    }
  }
  // Each new, empty tree is built in memory and written at once when
  // finished: the file is byte for byte what adding the keys one by one
  // writes, in a fraction of the system calls.
  if (made) {
    for (const std::unique_ptr<IndexFile>& index : indices_)
      begin_rebuild(*index->tree(), kDefaultRebuildNodeLimit, table_->record_count());
    made = fill_indices();
  }
  bool written = made;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (written && index->is_open() && finish_rebuild(*index->tree()) != 0) {
      written = false;
      report(1, "Could not create index file %s", replacement_name(index->file_name()).c_str());
    }
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (written && !index->finish_replacement()) written = false;
  }
  // The table the new indices describe reaches the disk before they do.
  if (written && !held_ && !sync_table()) written = false;
  if (!written) {
    for (const std::unique_ptr<IndexFile>& index : indices_) index->abandon_replacement();
    report(1, "Index files left as they were");
    if (held_) {
      held_ = false;
      undo_held_change();
      report(1, "The import was undone: %s is as it was", table_name_.c_str());
    }
    return false;
  }
  // A held import becomes final just before the indices that describe it.
  // What that takes is written down first (db/table_commit.h), so that a
  // program killed between the two has its work finished by the next load.
  const std::string commit_file = commit_name(table_name_);
  bool committing = false;
  if (held_) {
    held_ = false;
    TableCommit commit;
    bool ready = true;
    if (replacing_) {
      ready = table_->write_record_count() && sync_table();
      const std::string target = replacement_target(table_name_);
      commit.renames.emplace_back(replacement_name(target), target);
    } else if (table_->record_count() != held_count_) {
      ready = sync_table();
      commit.count = table_->record_count();
    }
    for (const std::unique_ptr<IndexFile>& index : indices_)
      commit.renames.emplace_back(replacement_name(replacement_target(index->path())),
                                  replacement_target(index->path()));
    if (ready && !write_commit(commit_file, commit)) {
      report(1, "Could not write file %s", commit_file.c_str());
      ready = false;
    }
    committing = ready;
    if (!ready || !commit_held_change()) {
      if (committing) ::unlink(commit_file.c_str());
      if (!ready) undo_held_change();
      for (const std::unique_ptr<IndexFile>& index : indices_) index->abandon_replacement();
      return report(1, "The import was undone: %s is as it was", table_name_.c_str());
    }
  }
  bool committed = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->commit_replacement()) committed = false;
  }
  if (committing) ::unlink(commit_file.c_str());
  if (!committed) return false;
  if (current_index_ == nullptr && !indices_.empty()) current_index_ = indices_.front().get();
  return true;
}

bool Database::fill_indices() {
  // A message left from before the rebuild (a failed import, an index that
  // did not open at load) is no failure of a key.
  clear_last_code();
  const uint32_t count = table_->record_count();
  uint32_t last_live = 0;
  if (indices_.empty()) {
    for (uint32_t n = count; n >= 1 && last_live == 0; --n) {
      if (!table_->is_deleted(n)) last_live = n;
    }
  } else {
    const std::size_t record_length = table_->record_length();
    const uint32_t per_block = static_cast<uint32_t>(std::max<std::size_t>(1, kRebuildBlockBytes / record_length));
    auto block = try_make_array<char>(std::size_t{per_block} * record_length);
    if (!block) return report_code(kOutOfMemory);
    ProgressTask progress("Rebuilding indices", count);
    for (uint32_t first = 1; first <= count;) {
      progress.step(first - 1);
      const uint32_t want = std::min(per_block, count - first + 1);
      const uint32_t got = table_->read_raw_records(first, want, block.get());
      if (got == 0) return report(1, "Problem reading record");
      for (uint32_t i = 0; i < got; ++i) {
        const char* raw = block.get() + std::size_t{i} * record_length;
        if (raw[0] == kDeletedFlag) continue;
        const uint32_t n = first + i;
        record_buffer_->set_deleted_flag(raw[0]);
        std::memcpy(record_buffer_->data(), raw + 1, record_buffer_->size());
        last_live = n;
        for (const std::unique_ptr<IndexFile>& index : indices_) {
          std::string_view key;
          if (!index->evaluate_key_view(key) || last_code() != 0 || !index->add(key, n)) {
            index->close();
            return false;
          }
        }
      }
      first += got;
    }
    progress.step(count);
  }
  // The buffer and the current record end on the last live record.
  if (last_live != 0) table_->read_record(*record_buffer_, last_live);
  return true;
}

}  // namespace tally
