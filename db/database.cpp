// Database: the session (loading a definition, the table's lock from one
// command to the next, flushing) and the files made from a definition
// (a new empty table, a starting definition, the .cpg file). The other
// jobs of the class live beside it: navigation and search
// (database_navigation.cpp), record changes (database_records.cpp), the
// rebuild (database_rebuild.cpp) and table replacement
// (database_replacement.cpp).
#include "db/database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "btree/btree.h"
#include "db/definition.h"
#include "db/table_commit.h"
#include "db/undo_log.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/output_guard.h"
#include "dbf/structural_index.h"
#include "dbf/table.h"
#include "editor/field_editor.h"
#include "editor/memo_field_editor.h"
#include "editor/record_editor.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "index/index_file.h"
#include "dbf/memo_file.h"
#include "index/lookup.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Columns of the two-column layout of a written definition, and its first row.
constexpr int kFirstColumn = 12;
constexpr int kSecondColumn = 52;
constexpr int kFirstRow = 3;

// Fields longer than this get a visible width of this many characters.
constexpr int kWrittenVisibleWidth = 20;

// Does the complete commit file at `commit_path` rename a file into the
// one at `path`?
bool commit_renames_into(const std::string& commit_path, std::string_view path) {
  TableCommit commit;
  if (!read_commit(commit_path, commit)) return false;
  for (const auto& rename : commit.renames) {
    std::error_code error;
    if (std::filesystem::equivalent(rename.second, std::filesystem::path(path), error) && !error) return true;
  }
  return false;
}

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

Database::Database()
    : undo_(std::make_unique<UndoLog>()),
      codepage_(&Codepage::fallback()),
      environment_(std::make_unique<ExprEnvironment>()) {
  lookups_ = install_lookup_functions(*environment_);
}

// Members die in reverse order: the search expression, the editor and the
// indices (all bound to the record buffer) before the buffer, the buffer
// before the table, the table before its file.
Database::~Database() { keep_index_stamps(); }

// --- Definitions ------------------------------------------------------------

void Database::report_cut_short(const Table& table, int fd, const std::string& table_name) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) >= table.counted_end()) return;
  const uint64_t data = static_cast<uint64_t>(st.st_size) > table.header_length()
                            ? static_cast<uint64_t>(st.st_size) - table.header_length()
                            : 0;
  // Said whatever the command, so that no output made from the records
  // there are passes for the whole table.
  report(kNoError, "Table %s is cut short: its header counts %u records, its file holds %llu", table_name.c_str(),
         unsigned{table.record_count()}, static_cast<unsigned long long>(data / table.record_length()));
}

void Database::cut_uncounted_records(Table& table, int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t end = table.counted_end();
  if (size <= end) return;
  // A lone end-of-file mark (0x1A) that other programs write after the
  // records stays.
  if (size == end + 1) {
    unsigned char mark = 0;
    if (::pread(fd, &mark, 1, static_cast<off_t>(end)) == 1 && mark == 0x1A) return;
  }
  if (table.cut_back_to(end)) sync_descriptor(fd);
}

bool Database::settle_commit(const std::string& table_name, const std::vector<std::string>& index_paths,
                             LockMode mode) {
  const std::string commit_file = commit_name(table_name);
  // The table's own files: its index files, and the memo files beside it,
  // which a pack replaces with it (found by name, and only when there is a
  // commit file: the table's header, which says which one it uses, is not
  // read yet).
  std::vector<std::string> own = index_paths;
  struct stat commit_st {};
  if (::lstat(commit_file.c_str(), &commit_st) == 0) {
    for (const MemoDialect dialect : {MemoDialect::kDbase3, MemoDialect::kFoxPro}) {
      const std::string memo = find_memo_file(table_name, dialect);
      if (!memo.empty() && std::find(own.begin(), own.end(), memo) == own.end()) own.push_back(memo);
    }
  }
  const CommitOutcome outcome = finish_commit(table_name, own, mode == LockMode::kExclusive);
  if (mode == LockMode::kExclusive && (outcome == CommitOutcome::kNone || outcome == CommitOutcome::kFinished)) {
    // New files a killed command left beside the table and its own files
    // (nothing names them now, and no other command can be writing them
    // while this one holds the lock) go.
    own.push_back(table_name);
    for (const std::string& path : own) {
      const std::string fresh = replacement_name(replacement_target(path));
      struct stat st {};
      if (::lstat(fresh.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(fresh.c_str());
    }
  }
  switch (outcome) {
    case CommitOutcome::kNone:
    case CommitOutcome::kFinished:
      return true;
    case CommitOutcome::kWaiting:
      report(kNoError, "%s: a change cut short waits for the next command that writes to it", table_name.c_str());
      return false;
    case CommitOutcome::kRefused:
      report(1, "%s names files that are not the table's own: nothing of it was done, and it is left for you to "
                "look at", commit_file.c_str());
      return false;
    case CommitOutcome::kFailed:
      report(1, "Could not finish the import left half done in %s", table_name.c_str());
      return false;
  }
  return false;
}

void Database::hold_back_memos_of_waiting_change(Table& table, const std::string& table_name) {
  const MemoFile* memo = table.memo();
  TableCommit commit;
  struct stat memo_st {};
  if (memo == nullptr || !read_commit(commit_name(table_name), commit) || ::stat(memo->path().c_str(), &memo_st) != 0)
    return;
  for (const auto& [from, to] : commit.renames) {
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0 || st.st_dev != memo_st.st_dev || st.st_ino != memo_st.st_ino) continue;
    std::string problem = format("Memo file %s waits for a change cut short to be finished", memo->path().c_str());
    report(kNoError, "%s: the memo fields of %s are unavailable", problem.c_str(), table_name.c_str());
    table.set_memo(nullptr, std::move(problem));
    return;
  }
}

void Database::remove_memo_leftover(const Table& table) {
  const MemoFile* memo = table.memo();
  if (memo == nullptr) return;
  const std::string fresh = replacement_name(replacement_target(memo->path()));
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(fresh.c_str());
}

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
  if (lookups_ != nullptr) lookups_->forget_names();

  // Everything is built beside the loaded definition and takes its place
  // only once it stands: a definition that fails to load leaves the one
  // loaded before it as it was. Locals die in reverse order, each before
  // what it borrows.
  // A table named where a definition goes stands for the definition
  // make-header would write for it, made here in memory: its fields, no
  // index, the page from the table. Its entries come once its header is
  // read.
  Definition definition;
  const bool bare_table = is_table_path(path);
  if (bare_table) {
    definition.table_name = std::string(path);
    definition.table_named = true;
  } else {
    if (!read_definition(path, definition)) return false;
    if (names_beside_definition_) place_beside_definition(path, definition);
  }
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
  // An import killed while it was being made final is finished first. An
  // alter's commit file names the definition too; once it is finished, the
  // definition read above is the old one: it is read again.
  std::vector<std::string> index_paths;
  for (const std::unique_ptr<IndexFile>& index : indices) index_paths.push_back(index->path());
  if (!bare_table) index_paths.emplace_back(path);
  // The table's .cpg is its own file too: set-codepage and transcode put a
  // new one in place with the table.
  index_paths.push_back(cpg_path(definition.table_name));
  const bool definition_waits = !bare_table && mode == LockMode::kExclusive &&
                                commit_renames_into(commit_name(definition.table_name), path);
  const bool settled = settle_commit(definition.table_name, index_paths, mode);
  if (definition_waits && settled) {
    lock.release();
    return load_definition(path, mode);
  }
  auto file = try_make<FileHandle>();
  if (!file) return report_code(kOutOfMemory);
  if (!file->open(definition.table_name, "r+b")) return false;
  auto table = try_make<Table>(*file, 3);
  if (!table) return report_code(kOutOfMemory);
  if (!table->read_header()) return false;
  report_cut_short(*table, fileno(file->stream()), definition.table_name);
  if (mode == LockMode::kExclusive) cut_uncounted_records(*table, fileno(file->stream()));
  // A memo file that is missing or damaged leaves the table usable, its
  // memo fields unavailable (reported once).
  attach_memo_file(*table, definition.table_name, true);
  if (settled && mode == LockMode::kExclusive) remove_memo_leftover(*table);
  if (!settled) hold_back_memos_of_waiting_change(*table, definition.table_name);
  if (bare_table) {
    definition.entries = starting_entries(*table);
    for (const DefinitionEntry& entry : definition.entries) definition.largest_row = std::max(definition.largest_row, entry.row);
    if (definition.entries.empty()) return report(1, "No fields defined in HDC file %s", definition.table_name.c_str());
  }
  // A table with a field of a type no record can be written for, or with
  // another program's index that would not follow a change, opens for
  // reading only; a command that would write is refused at its load.
  table->set_foreign_index(find_structural_index(definition.table_name, *table));
  if (table->read_only()) {
    if (mode == LockMode::kExclusive) return table->refuse_read_only();
    report(kNoError, "Table %s is opened read-only: %s", definition.table_name.c_str(),
           table->read_only_reason().c_str());
  }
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
  std::vector<Calculation> calculations = build_calculations(definition, *table);
  // A calculation that does not parse is refused now, naming its field:
  // loaded, it would throw the user's edit away at the first save.
  for (const Calculation& calculation : calculations) {
    if (calculation.mode() == kCalcNever || calculation.expression_text().empty() || calculation.field_index() < 0)
      continue;
    Expression check(*buffer, *environment_);
    check.set_subject(std::string("the calculation of field ") + table->field(calculation.field_index()).name());
    if (!check.parse(calculation.expression_text())) return false;
  }

  // The old definition goes, what refers to its table or record buffer
  // first; what could be undone in it is forgotten (its backups go).
  undo_->pending.reset();
  undo_->clear();
  loaded_ = false;
  current_index_ = nullptr;
  indices_.clear();
  search_expression_.reset();
  calculations_.clear();
  editor_.reset();
  record_buffer_.reset();
  codec_.reset();
  table_.reset();
  lock_ = std::move(lock);
  table_file_ = std::move(file);
  table_ = std::move(table);
  codec_ = std::make_unique<RecordCodec>(*table_);
  record_buffer_ = std::move(buffer);
  editor_ = std::move(editor);
  calculations_ = std::move(calculations);
  indices_ = std::move(indices);
  table_name_ = definition.table_name;
  {
    // Absolute, so that the guard still knows the file once the working
    // directory changes.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    definition_path_ = error ? std::string(path) : absolute.string();
  }
  geometry_ = definition.geometry;
  codepage_ = &codepage;
  codepage_source_ = codepage_source;
  loaded_ = true;

  for (const std::unique_ptr<IndexFile>& index : indices_) {
    // A record operation killed after its record was written: the index
    // change it journaled is complete and stays (opening would undo it).
    // A command that only reads leaves the journal to the next that writes.
    std::string note;
    const bool interrupted = index->interrupted_change_note(note);
    if (interrupted && mode == LockMode::kShared)
      report(kNoError, "Index file %s: a change cut short waits for the next command that writes to it",
             index->file_name().c_str());
    if (interrupted && mode == LockMode::kExclusive && change_was_made(note)) index->keep_interrupted_change();
    if (index->open_index(mode == LockMode::kShared ? JournalAction::kLeave : JournalAction::kRollBack) &&
        index->bind_key(*record_buffer_, *environment_) && current_index_ == nullptr)
      current_index_ = index.get();
  }
  record_buffer_->clear();
  note_index_stamps();
  // Backups a session killed while it offered an undo left beside these
  // files: no session offers them any more.
  for (const std::string& own : own_file_paths()) {
    const std::string backup = undo_backup_name(own);
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(backup.c_str());
  }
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
    // A field whose text is wider than its bytes (I, Y, T, B, ...) gets a
    // box as wide as its text.
    int visible = entry.visible.value_or(std::max(table_length, RecordCodec(table).shown_width(field)));
    // The entry box must fit the form; a field placed beyond its right edge
    // gets no visible width rather than a negative one.
    const long long room = static_cast<long long>(g.wide) - entry.column - 3;
    if (room < visible) visible = room < 0 ? 0 : static_cast<int>(room);
    const int prompt_column = entry.column - static_cast<int>(entry.prompt.size());
    char* data = editor.field_data(field);
    const CalcMode mode = calc_mode_of(entry.calculation);
    if (is_memo_field(table.field(field))) {
      // The box takes the rows down to the next field's (or the page's
      // end), at most kMemoBoxMaxRows.
      int rows = kMemoBoxMaxRows;
      const int page_end = g.high > 0 ? (entry.row / g.high + 1) * g.high : entry.row + kMemoBoxMaxRows;
      rows = std::min(rows, page_end - entry.row);
      for (const DefinitionEntry& other : definition.entries)
        if (other.row > entry.row) rows = std::min(rows, other.row - entry.row);
      editor.add_field_editor(std::make_unique<MemoFieldEditor>(entry.row, prompt_column, entry.prompt,
                                                                editor.working_copy(), visible, rows, mode, field));
    } else if (entry.type == 'D') {
      editor.add_field_editor(
          std::make_unique<DateFieldEditor>(entry.row, prompt_column, entry.prompt, data, visible, table_length, mode, field));
    } else {
      editor.add_field_editor(
          std::make_unique<TextFieldEditor>(entry.row, prompt_column, entry.prompt, data, visible, table_length, mode, field));
    }
  }
  // A HIGH of 0 or less would divide by zero: such a form has one page.
  editor.set_page_count(g.high > 0 ? definition.largest_row / g.high + 1 : 1);
  return true;
}


std::vector<Calculation> Database::build_calculations(const Definition& definition, const Table& table) {
  struct Placed {
    int row;
    int column;  // Of the prompt, as the form places the field.
    const DefinitionEntry* entry;
    int field;
  };
  std::vector<Placed> placed;
  for (const DefinitionEntry& entry : definition.entries) {
    if (entry.name.empty() || calc_mode_of(entry.calculation) == kCalcNever) continue;
    placed.push_back({entry.row, entry.column - static_cast<int>(entry.prompt.size()), &entry,
                      table.field_index(entry.name)});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
  });
  std::vector<Calculation> calculations;
  calculations.reserve(placed.size());
  for (const Placed& p : placed) calculations.emplace_back(p.field, p.entry->calculation);
  return calculations;
}

bool Database::begin_command(LockMode mode) {
  if (!loaded_ || !table_) return false;
  if (!lock_table(mode)) return false;
  if (!lock_.held()) return false;  // The table is gone: its open reports why.
  // What a program killed since the last command left half done is
  // settled first, as a load settles it.
  std::vector<std::string> index_paths;
  for (const std::unique_ptr<IndexFile>& index : indices_) index_paths.push_back(index->path());
  if (!is_table_path(definition_path_)) index_paths.push_back(definition_path_);
  index_paths.push_back(cpg_path(table_name_));
  const bool settled = settle_commit(table_name_, index_paths, mode);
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
  report_cut_short(*table_, fileno(table_file_->stream()), table_name_);
  if (mode == LockMode::kExclusive) cut_uncounted_records(*table_, fileno(table_file_->stream()));
  // A memo file another program put in place (a pack) is opened anew;
  // memos it added since the last command are read too.
  MemoFile* memo = table_->memo();
  if (!same || (memo != nullptr && memo->replaced())) {
    attach_memo_file(*table_, table_name_, true);
  } else if (memo != nullptr) {
    std::string why;
    if (!memo->refresh(why)) {
      std::string problem = format("Memo file %s is damaged (%s)", memo->path().c_str(), why.c_str());
      report(kNoError, "%s: the memo fields of %s are unavailable", problem.c_str(), table_name_.c_str());
      table_->set_memo(nullptr, std::move(problem));
    }
  }
  if (settled && mode == LockMode::kExclusive) remove_memo_leftover(*table_);
  if (!settled) hold_back_memos_of_waiting_change(*table_, table_name_);
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    std::string note;
    const bool interrupted = index->interrupted_change_note(note);
    if (mode == LockMode::kShared) {
      if (interrupted)
        report(kNoError, "Index file %s: a change cut short waits for the next command that writes to it",
               index->file_name().c_str());
      if (index->is_open() && index->changed_on_disk()) index->open_index(JournalAction::kLeave);
      continue;
    }
    if (!index->is_open()) continue;
    if (interrupted && change_was_made(note)) index->keep_interrupted_change();
    // Opening again rolls back a change that was not made, and forgets
    // what the engine held of a file another program changed.
    if (interrupted || index->changed_on_disk()) index->open_index();
  }
  note_index_stamps();
  return true;
}

bool Database::indices_ready_for_change() {
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->usable())
      return report(1, "Index file %s cannot be used: Reindex repairs it", index->file_name().c_str());
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index_matches_table(*index)) return false;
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

// Does every field of `definition` make a field that the programs reading
// .dbf files can use? A new table is dBASE III: types C N F D L M, names of
// 1-10 characters, lengths within the type's limits and decimals that
// leave room for a digit and the point. Reports the first that does not,
// naming its lines.
bool definition_creatable(const Definition& definition) {
  int length = 0;
  for (const DefinitionEntry& entry : definition.entries) {
    if (entry.length) length = *entry.length;
    if (entry.name.empty()) continue;
    const char* name = entry.name.c_str();
    if (entry.name.size() > static_cast<std::size_t>(kMaxFieldNameLength))
      return report(1, "Field name %s (line \"N%s\") is longer than %d characters", name, name, kMaxFieldNameLength);
    const char type = entry.type;
    int most = 0, least = 1;
    switch (type) {
      case 'C': most = 65534; break;
      case 'N': case 'F': most = 20; break;
      case 'D': least = most = 8; break;
      case 'L': least = most = 1; break;
      case 'M': least = most = 10; break;
      default:
        return report(1, "Field %s (line \"T%c\"): type %c is not one a table is made with (C, N, F, D, L, M)", name,
                      type, type);
    }
    if (length < least || length > most) {
      if (least == most)
        return report(1, "Field %s (line \"L%d\"): a field of type %c is %d long", name, length, type, least);
      return report(1, "Field %s (line \"L%d\"): a field of type %c is %d to %d long", name, length, type, least,
                    most);
    }
    const int decimals = entry.decimals.value_or(0);
    if (decimals != 0 && type != 'N' && type != 'F')
      return report(1, "Field %s (line \"L%d.%d\"): a field of type %c has no decimals", name, length, decimals, type);
    if (decimals < 0 || (decimals > 0 && decimals > length - 2))
      return report(1, "Field %s (line \"L%d.%d\"): %d decimals leave no room for a digit and the point", name,
                    length, decimals, decimals);
  }
  return true;
}

}  // namespace

bool Database::create_table_from_definition(std::string_view path) {
  // A table is no description of one to make.
  if (is_table_path(path)) {
    if (std::FILE* existing = std::fopen(std::string(path).c_str(), "rb")) {
      std::fclose(existing);
      return report(1, "File %s already exists", std::string(path).c_str());
    }
    return report(1, "Cannot create %s from itself: name a definition (.hdc)", std::string(path).c_str());
  }
  Definition definition;
  if (!read_definition(path, definition)) return false;
  if (names_beside_definition_) place_beside_definition(path, definition);
  const std::string& name = definition.table_name;

  // Every file it would write is checked for before anything is written
  // (the table, each index file, the code page's file), so that a refused
  // creation leaves existing files as they were: any file there, a link
  // included, whatever it leads to, is refused.
  const Codepage& codepage = definition.codepage != nullptr ? *definition.codepage : Codepage::fallback();
  // A table with memo fields is a dBASE III table with memo (version 0x83)
  // and its .dbt: the dialect every reader of .dbf files knows. A memo file
  // from elsewhere, whatever the case of its name, is not emptied either.
  bool memos = false;
  for (const DefinitionEntry& entry : definition.entries)
    if (!entry.name.empty() && entry.type == kMemoType) memos = true;
  if (memos) {
    const std::string existing = find_memo_file(name, MemoDialect::kDbase3);
    if (!existing.empty()) return report(1, "File %s already exists", existing.c_str());
  }
  std::vector<std::string> made{name};
  if (memos) made.push_back(memo_path_for(name, MemoDialect::kDbase3));
  for (const DefinitionIndex& line : definition.indices) made.push_back(line.path.empty() ? line.file_name : line.path);
  if (!codepage.cpg_text().empty()) made.push_back(cpg_path(name));
  for (const std::string& file_path : made) {
    struct stat st {};
    if (::lstat(file_path.c_str(), &st) == 0) return report(1, "File %s already exists", file_path.c_str());
  }
  if (!definition_creatable(definition)) return false;
  // Whatever fails from here on takes every file made with it.
  struct Undo {
    const std::vector<std::string>& paths;
    bool keep = false;
    ~Undo() {
      if (!keep)
        for (const std::string& made_path : paths) ::unlink(made_path.c_str());
    }
  } undo{made};
  FileHandle file;
  // Made only where nothing is ("x": an exclusive creation), so that a file
  // another program put there meanwhile is not emptied.
  if (!file.open(name, "w+bx")) {
    undo.keep = true;  // Not ours: left alone.
    return false;
  }
  auto table = try_make<Table>(file, memos ? kDbase3MemoVersion : 3);
  if (!table) return report_code(kOutOfMemory);
  // A field without an "L" line takes the length of the entry before it;
  // decimals are given for each field on its own.
  int length = 0;
  for (const DefinitionEntry& entry : definition.entries) {
    if (entry.length) length = *entry.length;
    const int decimals = entry.decimals.value_or(0);
    if (!entry.name.empty())
      table->add_field(entry.name, entry.type, static_cast<uint16_t>(length),
                       static_cast<uint8_t>(decimals < 0 || decimals > 255 ? 0 : decimals));
  }
  // Every key must parse over the new fields: a table whose index could
  // never be built would refuse every change ("cannot be used") and no
  // Reindex could repair it. The refused creation leaves nothing behind.
  {
    RecordBuffer record(*table);
    for (const DefinitionIndex& line : definition.indices) {
      IndexFile index(line.file_name, line.key_text, line.path);
      if (!index.bind_key(record, *environment_)) return false;
    }
  }
  table->set_codepage_mark(codepage.mark());
  if (!table->write_header()) return false;
  if (memos && !MemoFile::create(memo_path_for(name, MemoDialect::kDbase3), MemoDialect::kDbase3, name))
    return false;
  if (!write_cpg(name, codepage)) return false;
  for (const DefinitionIndex& line : definition.indices) {
    IndexFile index(line.file_name, line.key_text, line.path);
    if (!index.create_index()) return false;
    index.close();
  }
  // On the disk, with their names, before "..OK".
  if (std::fflush(file.stream()) != 0 || !sync_descriptor(fileno(file.stream())))
    return report(1, "Could not flush %s to the disk", name.c_str());
  for (const std::string& made_path : made) {
    if (!sync_path(made_path)) return report(1, "Could not flush %s to the disk", made_path.c_str());
  }
  if (!sync_folder_of(name)) return report(1, "Could not flush the folder of %s to the disk", name.c_str());
  undo.keep = true;
  return true;
}

bool write_cpg(std::string_view table_path, const Codepage& codepage) {
  // A page without a mark of its own is named by the file that GIS programs
  // and the other .dbf readers look for beside the table.
  if (codepage.cpg_text().empty()) return true;
  const std::string path = cpg_path(table_path);
  FileHandle file;
  if (!file.open(path, "wb")) return false;
  if (!file.write_text(codepage.cpg_text()) || std::fflush(file.stream()) != 0 || !sync_descriptor(fileno(file.stream())))
    return report(1, "Could not write file %s", path.c_str());
  return true;
}

std::vector<DefinitionEntry> starting_entries(const Table& table) {
  std::vector<DefinitionEntry> entries;
  int column = kFirstColumn;
  int row = kFirstRow;
  for (int i = 0; i < table.field_count(); ++i) {
    const FieldDesc& field = table.field(i);
    // A system field (Visual FoxPro's _NullFlags) is no field of the form.
    if (field.type() == '0' || (dialect_of(table.version()) == TableDialect::kVisualFoxPro &&
                                (field.reserved()[0] & kFieldSystemFlag) != 0))
      continue;
    DefinitionEntry entry;
    entry.name = field.name();
    entry.prompt = entry.name;
    entry.type = field.type();
    entry.length = static_cast<int>(field.length());
    // A character field's decimals byte is no decimals (a long field keeps
    // the high byte of its length there).
    if (field.decimals() > 0 && field.type() != 'C') entry.decimals = static_cast<int>(field.decimals());
    entry.column = column - 1;
    entry.row = row - 3;
    if (field.length() > kWrittenVisibleWidth) entry.visible = kWrittenVisibleWidth;
    entries.push_back(std::move(entry));
    if (column == kFirstColumn) {
      column = kSecondColumn;
    } else {
      column = kFirstColumn;
      ++row;
    }
  }
  return entries;
}

bool is_table_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".dbf";
}

bool Database::write_definition_from_table(const Table& table, std::string_view path, std::string_view table_name) {
  // The definition must never take the place of the table it describes
  // (under another spelling or through a link), nor of an index file.
  const char* purpose = "write the header to";
  if (!output_differs_from_open(path, table.file(), "table", purpose)) return false;
  if (BTreePtr tree = open_tree(std::string(path), O_RDONLY)) return refuse_output(path, "index file", path, purpose);
  // Built beside the file it replaces: a failure leaves that as it was.
  FileHandle file;
  if (!file.open_beside(path, "w")) return false;
  bool written = true;
  if (!table_name.empty())
    written = file.print("DBF=%.*s\n", static_cast<int>(table_name.size()), table_name.data()) >= 0;
  for (const auto& [index, name] : table.renamed_fields())
    report(kNoError, "Field %d is named like an earlier field: the header calls it %s", index + 1, name.c_str());
  for (const DefinitionEntry& entry : starting_entries(table)) {
    written = written && file.print("N%s\nT%c\nL%d", entry.name.c_str(), entry.type, *entry.length) >= 0;
    if (entry.decimals) written = written && file.print(".%d", *entry.decimals) >= 0;
    written = written && file.print("\nC%d\nR%d\n", entry.column + 1, entry.row + 3) >= 0;
    if (entry.visible) written = written && file.print("V%d\n", *entry.visible) >= 0;
  }
  written = written && std::fflush(file.stream()) == 0;
  if (!written) return report(1, "Could not write file %s", std::string(path).c_str());
  return file.put_in_place();
}
}  // namespace tally
