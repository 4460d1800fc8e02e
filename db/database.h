// The one loaded database: a definition file (.hdc) read into the table it
// names, that table's index files with their key expressions, the record
// editor built from its field lines, the calculations of its fields, and
// the record changes (the one path by which records are written, without
// a dialog) that keep table and every usable index consistent.
//
// The definition file's format is described beside its reader, at the top
// of db/definition.h.
//
// The class is one object with five jobs, each in a file of its own:
// database.cpp (the session: loading, the lock between commands,
// flushing, the files made from a definition), database_navigation.cpp
// (moving, searching, choosing the index), database_records.cpp (record
// changes and the journal protocol; the record forms over them are in
// database_forms.cpp), database_rebuild.cpp (the rebuild) and
// database_replacement.cpp (table replacement, a held import, a new
// structure).
//
// Ownership: the Database owns the table's FileHandle, the Table, the
// RecordBuffer of the current record, the IndexFiles (each owning its open
// tree and key expression), the RecordEditor, the Calculations and the last
// search expression.
// Loading another definition replaces all of them; pointers handed out by the
// accessors stay valid until the next load_definition or the destruction.
//
// Failures are reported through the ErrorSink where they happen; the
// operations answer their status (false, a ChangeStatus, a SearchEnd, or
// for the record forms the editor's answer or kEditFailed), which is what
// callers stop on: none needs to read the sink's last code.
//
// Sharing the files with other programs. Every command holds an advisory
// lock on the table file (support/file_lock.h) for its length: shared when
// it only reads, exclusive when it writes. The lock covers the index files
// too: they are only ever changed by a program that holds the table's lock
// exclusive. load_definition takes the lock; a program that keeps the
// definition loaded from one command to the next (tallywin) lets it go
// with end_command when a command ends and takes it again with
// begin_command as the next one starts, which also reads again what
// another program may have changed meanwhile (the record count, an index
// file rebuilt and put in place). When the lock is held elsewhere the
// message is "%s is in use by another program" (the table name, code 1)
// and nothing is changed.
//
// What a command changed is on the disk (fsync) before it reports success:
// the record changes flush the table and the indices they changed; a
// rebuild writes each index into a new file beside the old one, flushes it
// and puts it in place with one rename, only once every index is complete,
// so that an index file is always the old one or the new one.
#ifndef TALLY_DB_DATABASE_H_
#define TALLY_DB_DATABASE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/output_guard.h"
#include "expr/calculation.h"
#include "support/file_handle.h"
#include "support/file_lock.h"

namespace tally {

class Codepage;
class ExprEnvironment;
class Expression;
class IndexFile;
class LookupContext;
class ProgressTask;
struct Definition;
struct DefinitionEntry;
class RecordBuffer;
class RecordCodec;
class RecordEditor;
class Table;
class UndoLog;
struct RecordUndo;

// The record editor's rectangle as the definition gives it, in characters.
struct EditorGeometry {
  int left = 0;
  int top = 0;
  int wide = 78;  // Width of the field area.
  int high = 18;  // Rows per page.
};

// One field of a table to be made: name, type letter, length, decimals.
struct FieldShape {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
};

// What a record change answers.
// New texts of memo fields for a record change: field index and bytes.
using MemoTexts = std::vector<std::pair<int, std::string>>;

enum class ChangeStatus {
  kDone,      // The record and every index changed, and on the disk.
  kFailed,    // Reported (a caller's mistake is not); the record and every
              // index are as they were.
  kNotFinal,  // Made, but its flush or the journals' removal failed (reported).
};

// How a search ended.
enum class SearchEnd {
  kFound,     // A record matched: it is current and in the buffer.
  kNotFound,  // None matched.
  kFailed,    // Something was reported: the parse, an evaluation.
};

// The choice that switches indexed navigation off in change_index.
inline constexpr std::string_view kNoIndexChoice = "NO INDEX";

// What heads the record form's title when it confirms a deletion or an
// undeletion ("Delete this record: clients.dbf (page 1 of 2)").
inline constexpr std::string_view kDeleteTitleLead = "Delete this record: ";
inline constexpr std::string_view kUndeleteTitleLead = "Undelete this record: ";

// The table name a definition at `path` gets when it has no DBF= line: the
// extension of the file name (the part after the last path separator) is
// replaced by ".dbf", or ".dbf" is appended when it has none.
std::string default_table_name(std::string_view definition_path);
// What a definition written at `definition_path` for the table at
// `table_path` names on its DBF= line: empty when the default table name
// leads to that very file name (letter case included, since file names are
// case-sensitive: CUSTOMER.DBF is not customer.dbf); else the table's path
// as seen from the definition's folder, where its names are taken.
std::string dbf_line_for(std::string_view table_path, std::string_view definition_path);

// Where a table's code page came from, as `tally info` names it.
enum class CodepageSource { kDefinition, kHeader, kCpg, kDefault };
std::string_view codepage_source_name(CodepageSource source);

// The code page of the table at `table_path` with header `table`: the
// definition's CODEPAGE= when given, else the page of header byte 29, else
// the page a .cpg file beside the table names (TABLE.cpg or TABLE.CPG),
// else cp1252.
const Codepage& table_codepage(const Table& table, std::string_view table_path, const Codepage* from_definition,
                               CodepageSource& source);
// The .cpg file beside a table: its name with the extension replaced.
std::string cpg_path(std::string_view table_path, std::string_view extension = ".cpg");

// Writes TABLE.cpg beside a new table whose code page has no mark of its own
// (utf-8, iso-8859-1); nothing for the others. Reports "Could not write
// file %s".
bool write_cpg(std::string_view table_path, const Codepage& codepage);

// Does `path` name a table rather than a definition? Decided by the
// extension alone: ".dbf" in any case. Every place that takes a definition
// takes a table so named, standing for the definition make-header writes
// for it (starting_entries; no index; the page from the table).
bool is_table_path(std::string_view path);

// The field lines of the starting definition of `table` (header read): one
// entry per field, two columns (12 and 52) from row 3 down, a visible width
// of 20 for a longer field; no system field.
std::vector<DefinitionEntry> starting_entries(const Table& table);

class Database {
 public:
  // An empty database: not loaded, geometry 0, 0, 78, 18, no table.
  Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Reads the definition at `path`, opens its table ("r+b") and builds the
  // record editor, then opens and binds each index; the first usable one
  // becomes current. An index that cannot be opened is reported and stays
  // unusable until rebuild_indices. On failure reports why, answers false
  // and leaves the database as it was: the definition loaded before (if
  // any) stays loaded, with its table, indices and editor.
  //
  // The table's lock is taken in `mode` before anything of the table is
  // read, and held until end_command, the next load or the destruction.
  bool load_definition(std::string_view path, LockMode mode = LockMode::kShared);

  // For a database kept loaded between commands: takes the table's lock in
  // `mode` for the next command and reads again what another program may
  // have changed since the last one (the table file put in place anew, the
  // record count, index files replaced by a rebuild; indices then stand on
  // no entry). False, with the lock not held, when it is held elsewhere or
  // the table changed its layout (reported: "Table %s was changed by
  // another program: load its header again", and the definition counts as
  // not loaded).
  bool begin_command(LockMode mode);
  // Says when the table file open as `fd` holds fewer records than its
  // header counts (a copy cut short, a count past its file): every command
  // says so, whatever it does.
  static void report_cut_short(const Table& table, int fd, const std::string& table_name);
  // A command that may write cuts off, as it opens the table, what lies
  // past the counted records (an append that was killed, whose count was
  // never written), so that a program reading to the end of the file does
  // not take it for records.
  static void cut_uncounted_records(Table& table, int fd);
  // Lets the lock go at the end of a command (after keep_index_stamps).
  void end_command() {
    settle_table_backup();
    keep_index_stamps();
    lock_.release();
  }
  bool locked() const { return lock_.held(); }
  // After a begin_command or load that failed: was it because another
  // program holds the lock?
  bool lock_busy() const { return lock_.busy(); }

  // A command that changes records refuses to run while an index of the
  // definition is unusable, since that index would miss the change: reports
  // "Index file %s cannot be used: Reindex repairs it" (code 1).
  // It also refuses while an index no longer matches the table
  // (index_matches_table).
  bool indices_ready_for_change();

  // --- Indices that another program's change of the table left behind.
  // Another program may write the table between two commands without
  // touching its indices. An index file is trusted when it was written (or
  // marked current) no earlier than the table was last written: its mtime
  // is at or after the table's, as load_definition and begin_command find
  // them. Every command that wrote the table through this Database marks
  // the indices it kept up to date current (their mtime set to the time the
  // command ends), so only a write by another program leaves the table
  // newer. An index that is not trusted is verified before its first use
  // in a command: every entry against its record (in range, live, its key
  // as the key expression gives it now) and every live record against the
  // entries; once it matches it is marked current again, so the check is
  // paid once per change of another program. The index file's layout is
  // never changed for this.
  //
  // index_matches_table answers whether `index` (one of indices()) may be
  // used: true for a trusted or verified one; false, after reporting "Index
  // file %s does not match its table %s (%s): Reindex repairs it" (the
  // index's file name, the table name, what differs), for one that does not
  // match. current_index_matches is the same for the current index (true
  // without one); the navigation with an index asks it. A walk that meets
  // an entry of a deleted or missing record tells index_differs, which
  // reports the same way.
  bool index_matches_table(IndexFile& index);
  bool current_index_matches();
  bool index_differs(IndexFile& index, const std::string& what);
  // The full check of `index` against the table, whatever its file's time
  // says (check-index): true when it matches; otherwise false with what
  // differs in `what`. A record that cannot be read is reported ("Problem
  // reading record") and answers false with `what` empty. The record
  // buffer (its bytes and memo texts) and the table's current record come
  // out as they went in, and the index is back on the current record's
  // entry: a check that runs inside a record change or a walk leaves it
  // to go on.
  bool verify_index(IndexFile& index, std::string& what);
  // Has an index been found not to match during this command?
  bool index_mismatch_found() const { return mismatch_found_; }

  // Flushes the table file and every open index file to the disk. Reports
  // "Could not flush %s to the disk" (the file name, code 1).
  bool sync_files();
  // The same for the table file alone.
  bool sync_table();

  // The table built anew beside the old one and put in place with one
  // rename, for the commands that would otherwise rewrite it in place
  // (recalculation) or empty it first (an import that overwrites): a
  // failure or a kill part-way leaves the old table whole.
  //
  // begin: makes replacement_name(table_name) (support/durable.h), locked
  // exclusive, holding the table's header with no records (`keep_records`
  // false) or a copy of the whole file (true); from then on table() and
  // table_file() work on it. Reports "Could not create file %s" and leaves
  // everything as it was. commit: flushes it and renames it over the
  // table, keeping the lock. abandon: removes it and goes back to the old
  // table. Each answers false after reporting; a failed commit has
  // abandoned.
  bool begin_table_replacement(bool keep_records);
  bool commit_table_replacement();
  void abandon_table_replacement();
  bool replacing_table() const { return replacing_; }

  // An import and the rebuild that follows it as one change: after
  // hold_table_change, what an import adds to the table (or the new table
  // of an overwriting import) is not made final by the import; the next
  // rebuild_indices makes it final together with the new indices (the
  // record count written, or the new table renamed into place, just before
  // the new index files), or, when the rebuild fails, undoes it, so that
  // table and indices are as they were ("The import was undone: %s is as
  // it was", the table name). release_table_change makes final a change
  // still held (no rebuild ran) and ends the holding. While held, a killed
  // program leaves the old table (any records past its count are cut off
  // by the next append) beside the old indices.
  // `what` names the change in the message of its undoing ("The %s was
  // undone: ...": "import", "pack", ...).
  void hold_table_change(std::string_view what = "import");
  bool table_change_held() const { return held_; }
  bool release_table_change();
  // A file of the table's own (its memo file, its .cpg, its definition)
  // made anew with a held table replacement: its new version, complete and flushed, is at
  // replacement_name(target). rebuild_indices puts it in place together
  // with the new table and index files (the same commit file names it), and
  // an undo removes it, so that a failure or a kill leaves the old table
  // with the old file or the new with the new. Only rebuild_indices makes
  // such a change final: release_table_change undoes one it finds still
  // held.
  void replace_with_table(const std::string& target);

  // A held change that gives the table another structure (alter): after
  // hold_table_change, makes the new table beside the old one as
  // begin_table_replacement does, empty, with the header of `fields` (the
  // code page mark and memo file of the old table; its version when that
  // is 0x83 or 0x8B, else 3), and builds
  // over it the form, the calculations and the indices of `definition`
  // (its table_name and index paths those of the loaded one), or of the
  // starting definition of the new table for a table loaded bare
  // (`definition` nullptr). From then on table(), record_buffer(), editor(),
  // calculations() and indices() are the new ones; the old ones are kept
  // aside until the change is final (rebuild_indices), and come back when
  // it is abandoned or undone. The change is not offered for undo (the
  // definition would not fit the old files). False after reporting, with everything as it
  // was (the held change still held).
  bool begin_structure_replacement(const std::vector<FieldShape>& fields, const Definition* definition);

  // With `on`, load_definition and create_table_from_definition take a
  // definition's relative DBF= and INDEX= names beside the definition
  // (place_beside_definition in db/definition.h) instead of in the
  // working directory. Off at first.
  void set_names_beside_definition(bool on) { names_beside_definition_ = on; }

  // Creates the empty table the definition at `path` describes (N, T and L
  // lines), and an empty file for every INDEX= line. Reports "File %s
  // already exists" and leaves every file untouched when any file it would
  // write exists (the table, an index file, the code page's file); a
  // creation that fails part-way leaves none of them behind. Does not
  // change this Database.
  bool create_table_from_definition(std::string_view path);

  // Writes a starting definition for `table` (header read) to `path`: one
  // field per entry, two columns (12 and 52) from row 3 down. No DBF= or
  // INDEX= lines: it relies on the default table name, unless `table_name`
  // is given (dbf_line_for gives it), which a DBF= line then names first. Refuses, writing
  // nothing, a `path` that leads to the table itself or to an index file,
  // as the output guard words it (dbf/output_guard.h): "Cannot write the
  // header to %s: that file is the table %s" (the table's file name) or
  // "...: that file is the index file %s" (the path again).
  static bool write_definition_from_table(const Table& table, std::string_view path,
                                          std::string_view table_name = {});

  // --- Navigation. With use_index and a current index, in key order;
  // otherwise in record order, skipping deleted records when asked. True
  // when a record became current (it is not read into the buffer).
  bool first(bool use_index, bool skip_deleted);
  bool last(bool use_index, bool skip_deleted);
  bool previous(bool use_index, bool skip_deleted);
  bool next(bool use_index, bool skip_deleted);

  // Moves to the first key of the current index that starts with `text`
  // (typed, compared as the index compares its keys), or else to the next
  // higher key (goto_near_match, index_file.h, with its messages).
  bool match(std::string_view text);

  // Parses `text` against the record buffer and moves to the first live
  // record (in the current order) for which it is true; that record is
  // then current and in the buffer: kFound. When none matches: back to the
  // first record, the expression is forgotten, kNotFound. A parse failure
  // is reported by the parser: kFailed. An evaluation without a value
  // (reported) ends the search there as if no record matched: kFailed; so
  // is a search that found none after a failure was reported while it ran
  // (a lookup whose file does not open still gives a value).
  SearchEnd search(std::string_view text);
  // Continues the last search after the current record. Reports "No search
  // expression has been specified" when there is none (kFailed).
  SearchEnd search_again();
  bool has_search_expression() const { return search_expression_ != nullptr; }

  // Stores the value of every calculation whose mode shares a bit with
  // `mask` (kCalcOnAdd, kCalcOnModify) into its field of the record buffer,
  // in calculations() order. A number for an N or F field is stored
  // right-aligned and rounded to the field's decimals (dbf/field_value.h);
  // a string as written. False when an evaluation yields no value, or when
  // a number does not fit its field ("Value %s does not fit field %s",
  // code 1): the caller then writes nothing.
  bool apply_calc(int mask);

  // --- Record changes: the one path by which a record is written. No
  // dialog: the conversations (the forms below, tally add and modify)
  // build the bytes and call these. `record` is a whole stored record, the
  // flag byte and then the data (table()->record_length() bytes); it may
  // view the record buffer. A record of another length, or a record number
  // outside the table, is refused (kFailed) without a message: it is the
  // caller's mistake, not the file's.
  //
  // Each refuses to start while an index is unusable
  // (indices_ready_for_change). All or nothing: the index updates of one
  // change are one change of every usable index, journaled (btree.h's
  // begin_change), written before the record; when any write fails, every
  // index and the record are left as they were, and the failure is
  // reported ("Problem saving record" (code 1) for the record), then
  // "Nothing was changed: %s and its indices are as they were" (the table
  // name): kFailed. A change that succeeded is on the disk before the
  // answer kDone; one made whose flush or journal removal failed
  // (reported) answers kNotFinal. A program killed part-way leaves the
  // change made whole or not at all, once the next load has looked at the
  // journals. After kDone or kNotFinal the record is current and in the
  // record buffer, and a live one has the current index standing on its
  // entry; after kFailed the buffer holds the record as stored (for
  // write_record) and no calculation has been applied by these.
  //
  // write_record: record n (1 to record_count()) becomes `record`. The
  // entries follow the flags, from the record as stored to `record`: live
  // to live moves the entries whose key changed; live to deleted removes
  // the stored record's entries; deleted to live adds the new record's;
  // deleted to deleted changes no index. A record that cannot be read
  // first reports "Problem reading record".
  //
  // `memos` (field index, text in the table's code page) are new texts of
  // memo fields: each is written into new blocks of the memo file and
  // flushed (dbf/memo_file.h) before anything else, and the record's
  // pointer is set to them; an empty text points at no memo. The old memo
  // stays where it was, so a change that fails after it leaves the old text
  // reachable. A memo file that is unavailable refuses the change.
  ChangeStatus write_record(uint32_t n, std::string_view record, MemoTexts memos = {});
  // `record` becomes record record_count() + 1, with the entries of its
  // keys. The record is written past the count and the count after it;
  // on failure the file is cut back to the records counted before, and
  // after success any bytes past the counted records (an append killed
  // before) are cut off. Refused by Table::check_appendable.
  ChangeStatus append_record(std::string_view record, MemoTexts memos = {});
  // Record n as stored with its flag set deleted (true) or live: the
  // entries go or come as write_record says.
  ChangeStatus set_deleted(uint32_t n, bool deleted);
  // The record buffer as a whole stored record, for the calls above.
  std::string record_bytes() const;
  // Writes `memos` into the memo file and points the record buffer's
  // fields at them (write_memo_edits); false, reported, when it failed.
  bool place_memos(MemoTexts memos);

  // --- Undo of this program's last changes (db/undo_log.h). Kept only
  // once set_keep_undo(true) (the window program; `tally` runs one command
  // per process and keeps none); loading a definition forgets it.
  //
  // The record changes above are kept, up to kUndoDepth, and so is the last
  // table change held by hold_table_change (an import, a pack), whose
  // files get hidden backup names until it is no longer offered: the next
  // change, the next load, the end of the session. A record change drops
  // the table change; a table change drops the record changes.
  void set_keep_undo(bool on);
  // What undo would undo ("modify record 17", "import"); empty when
  // nothing can be undone.
  std::string undo_description() const;
  // Undoes the last change kept. REQUIRES: the command's lock held
  // exclusive (begin_command).
  //
  // A record change is undone through write_record with the record's old
  // bytes (an add: set_deleted, then the table cut back to the records it
  // held), as one journaled change of every index; the memo file is cut
  // back to its length before the change. A table change is undone by
  // putting its old files back (renames, or in place for a file only
  // appended to), the index files first and the table last.
  //
  // Refused when another program changed the table or its memo file since
  // ("The change cannot be undone: %s was changed by another program
  // since", code 1; everything kept is then forgotten), or when the
  // record is not what the change stored. Answers as the record changes:
  // kFailed with the files as they were and the change still kept;
  // kNotFinal when the record was put back but a later step (the cut of
  // the table or of the memo file, a flush) failed, reported.
  ChangeStatus undo();


  // Builds every index file anew from the key of every live record, in
  // record order, each into a new file beside the old one; once all are
  // complete and flushed, each is put in place with one rename. Without a
  // current index the first index becomes current. False at the first index
  // that cannot be created, bound or filled, or at a record that cannot be
  // read ("Problem reading record"): the old index files are then left as
  // they were, which is reported as "Index files left as they were" (code
  // 1). The record buffer holds the last live record read. A message
  // reported before the call does not count as a failed key.
  bool rebuild_indices();

  // Makes `index` (one of indices(), usable) current; nullptr means no
  // index. False, with nothing changed, for an index that is not usable.
  bool set_current_index(IndexFile* index);
  // The index whose file name, as written on its INDEX= line, is `name`.
  IndexFile* find_index(std::string_view file_name) const;

  // The key of the record buffer's record for `index` (cut to the key
  // length); false when the index is not usable or evaluation yields no
  // value.
  bool key_of(IndexFile& index, std::string& key) const;

  // --- Accessors. Pointers stay valid until the next load_definition.
  bool loaded() const { return loaded_; }
  const EditorGeometry& geometry() const { return geometry_; }
  const std::string& table_name() const { return table_name_; }
  // The definition file loaded last, as it was named to load_definition.
  const std::string& definition_path() const { return definition_path_; }
  // The files no output may be written over while this database is
  // loaded: the definition file, the table, its memo file (the table's name
  // with .dbt or .fpt, in either case, when there), the index files. A
  // command adds the files it reads itself (a report, a criterion).
  OutputGuard output_guard() const;
  // The open table file; transfers close and reopen it to empty the table.
  FileHandle& table_file() { return *table_file_; }
  Table* table() const { return table_.get(); }
  RecordBuffer* record_buffer() const { return record_buffer_.get(); }
  // The environment every expression over this database's records is
  // parsed in: its report variables and its lookups. Lives as long as the
  // database.
  ExprEnvironment& environment() const { return *environment_; }
  RecordEditor* editor() const { return editor_.get(); }
  // The calculated fields of the definition, in the order of the form's
  // fields (by row, then column, as the form shows them; the definition's
  // order among equal places), so that a later calculation sees the fields
  // stored before it, whichever operation applies them.
  const std::vector<Calculation>& calculations() const { return calculations_; }
  // In the order of the INDEX= lines, usable or not.
  const std::vector<std::unique_ptr<IndexFile>>& indices() const { return indices_; }
  IndexFile* current_index() const { return current_index_; }
  // The code page of the loaded table's text (cp1252 before a load).
  const Codepage& codepage() const { return *codepage_; }
  CodepageSource codepage_source() const { return codepage_source_; }

 private:
  // Adds a field editor for each field line of `definition` to `editor`
  // (over `table`) and sets its page count; reports the first bad line.
  static bool build_editor(const Definition& definition, const Table& table, RecordEditor& editor);
  // The calculations of `definition`'s fields over `table`, in
  // calculations() order. REQUIRES: build_editor accepted the definition.
  static std::vector<Calculation> build_calculations(const Definition& definition, const Table& table);
  SearchEnd search_from(bool again);
  // The record pass of rebuild_indices, stepping `progress` by the records
  // read; false on a failure (reported) or a cancel (not reported).
  bool fill_indices(ProgressTask& progress);
  // Rewrites record n from the buffer; reports "Problem saving record".
  bool write_current(uint32_t n);
  std::vector<std::optional<std::string>> current_keys() const;
  // Adds the buffer's keys for record n to every usable index. False at the
  // first index change that failed (reported by the index).
  bool add_entries(uint32_t n);
  bool remove_entries(uint32_t n, const std::vector<std::optional<std::string>>& keys);
  // Puts the current index on record n's entry.
  void position_current_index(uint32_t n);
  // The index updates of one record operation, as one all-or-nothing
  // change of every usable index (IndexFile::begin_change ...): begin; the
  // updates; prepare (each journal written with change_note(n), then each
  // index written; on failure every index is as it was); then the record
  // is written; then end (the journals removed). cancel leaves every index
  // as it was, also after prepare.
  bool begin_index_changes();
  bool prepare_index_changes(uint32_t n);
  bool end_index_changes();
  void cancel_index_changes();
  // The note of the journals of a change of record n: its number (4 bytes,
  // little-endian), then its flag and data as the record buffer holds them
  // (what the record will be once written).
  std::string change_note(uint32_t n) const;
  // Whether the table holds what `note` says: the change it belongs to
  // was made.
  bool change_was_made(std::string_view note);
  // After an index change or the record's write failed: cancels the index
  // changes, says that nothing was changed.
  void record_change_failed();
  // Copies a whole stored record (flag, then data) into the record buffer,
  // and the buffer out as one.
  void put_in_buffer(std::string_view record);
  // The end of a record operation whose record is written: flushes the
  // table (the indices flushed themselves), then removes the journals.
  // False, reported, when either failed.
  bool make_final();

  // How an index stands to the table (index_matches_table).
  enum class IndexMatch : unsigned char { kTrusted, kSuspect, kVerified, kDiffers };
  // Looks at the table's and the indices' file times: each index trusted or
  // suspect. After a load, a begin_command and a rebuild.
  void note_index_stamps();
  // After a command that wrote the table: the indices it kept up to date
  // marked current. Called by end_command and the destructor.
  void keep_index_stamps();
  IndexMatch* match_of(const IndexFile& index);

  // The record changes themselves; write_record and append_record keep
  // what undo needs around them (database_undo.cpp).
  ChangeStatus change_record(uint32_t n, std::string_view record, MemoTexts memos);
  ChangeStatus add_record(std::string_view record, MemoTexts memos);
  // Is a change made now kept for undo?
  bool keeping_undo() const { return keep_undo_ && !undoing_ && !held_ && !replacing_ && table_ != nullptr; }
  // Before a kept change: forgets what was kept when another program wrote
  // since; then the memo file as it is, when the change writes memos.
  void prepare_undo(bool memos, RecordUndo& change);
  // The table's and the memo file's state, noted after this program wrote.
  void note_undo_state();
  bool undo_state_is_ours() const;
  bool refuse_undo();
  ChangeStatus undo_record_change();
  ChangeStatus undo_table_change();
  // The backups of a held change are made (hold_table_change) ...
  void begin_table_backup();
  // ... and, once the change is over (end_command), offered for undo when
  // it changed the files, else dropped.
  void settle_table_backup();
  // The files of the loaded table that a table change may replace.
  std::vector<std::string> own_file_paths() const;

  // Takes lock_ on table_name_ in `mode`; reports when held elsewhere.
  bool lock_table(LockMode mode);
  // Finishes (a command that may write) or reports (one that only reads)
  // the commit file an import killed half-way left (db/table_commit.h),
  // and removes the new files a killed command left beside the table and
  // its index files. True when no commit file is left waiting: then a new
  // memo file a killed pack left (whose name is known once the table's
  // header is read) may go too (remove_memo_leftover).
  static bool settle_commit(const std::string& table_name, const std::vector<std::string>& index_paths,
                            LockMode mode);
  static void remove_memo_leftover(const Table& table);
  // While a commit file that renames the table's memo file is left (a pack
  // killed between its renames, for a command that only reads), the table
  // and the memo file in place may not belong together: the memo fields
  // are unavailable for the command, as for a damaged file, and it is said.
  static void hold_back_memos_of_waiting_change(Table& table, const std::string& table_name);

  // Opens table_file_ on `name` with `mode`.
  bool reopen_table_file(const std::string& name, const char* mode);
  // The start of a replacement: `fresh` (the table's replacement name)
  // made anew in `probe`, locked exclusively before it can take the
  // table's place. False, reported, with no file left.
  bool create_replacement_file(const std::string& fresh, FileHandle& probe);
  // table_file_ moved onto the filled `fresh`; on failure the lock goes,
  // `fresh` is removed and table_file_ is back on the table.
  bool open_replacement_file(const std::string& fresh);

  // The two ends of a held change: made final (the count written, or the
  // new table put in place) or undone.
  bool commit_held_change();
  // False (after reporting) when the table could not be put back.
  bool undo_held_change();
  // The messages of a held change that failed: undone (or not, with what
  // repairs it), or left for the next writing command to finish. False.
  bool report_undo(bool undone) const;
  bool report_left_to_finish(const std::string& commit_file) const;

  // What the table's structure was while a new one is built
  // (begin_structure_replacement): put back when the change is abandoned.
  struct Structure {
    std::unique_ptr<Table> table;
    std::unique_ptr<RecordCodec> codec;
    std::unique_ptr<RecordBuffer> record_buffer;
    std::vector<std::unique_ptr<IndexFile>> indices;
    IndexFile* current_index = nullptr;
    std::unique_ptr<RecordEditor> editor;
    std::vector<Calculation> calculations;
    std::unique_ptr<Expression> search_expression;
    std::vector<IndexMatch> index_match;
  };
  // Swaps the loaded structure with `other`'s.
  void swap_structure(Structure& other);

  bool loaded_ = false;
  bool names_beside_definition_ = false;
  bool keep_undo_ = false;  // set_keep_undo
  bool undoing_ = false;    // While undo() makes its changes, which are not kept.
  std::unique_ptr<UndoLog> undo_;  // Never null.
  bool held_ = false;          // Between hold_ and release_table_change.
  uint32_t held_count_ = 0;    // The table's count when the holding began.
  uint64_t held_end_ = 0;      // The end of its counted records then.
  std::string held_what_ = "import";  // The change held, for its messages.
  FileLock lock_;       // The table's lock for the running command.
  bool replacing_ = false;  // Between begin_ and commit_/abandon_table_replacement.
  std::vector<std::string> companions_;  // replace_with_table's targets, while replacing.
  FileLock replacement_lock_;  // The new table's lock while it is made.
  EditorGeometry geometry_;
  const Codepage* codepage_;
  CodepageSource codepage_source_ = CodepageSource::kDefault;
  // What the expressions over this database's records know beyond the
  // fields (variables, lookups); declared before everything holding an
  // expression. Never null.
  std::unique_ptr<ExprEnvironment> environment_;
  LookupContext* lookups_ = nullptr;  // Owned by environment_; may be null.
  std::string table_name_;
  std::string definition_path_;
  // Declared before table_ so that the Table, which borrows it, dies first.
  // Never null.
  std::unique_ptr<FileHandle> table_file_ = std::make_unique<FileHandle>();
  std::unique_ptr<Table> table_;
  // The codecs of table_'s fields, built once per load for the
  // calculations run on every record.
  std::unique_ptr<RecordCodec> codec_;
  std::unique_ptr<RecordBuffer> record_buffer_;
  std::vector<std::unique_ptr<IndexFile>> indices_;
  IndexFile* current_index_ = nullptr;  // Borrowed from indices_.
  std::unique_ptr<RecordEditor> editor_;
  std::vector<Calculation> calculations_;  // Bound to record_buffer_ once evaluated.
  std::unique_ptr<Expression> search_expression_;
  std::vector<IndexMatch> index_match_;  // Per entry of indices_.
  int64_t table_written_ns_ = -1;        // The table's mtime when stamps were noted; -1: not noted.
  bool mismatch_found_ = false;
  // The index current_index_matches last found matching; nullptr: none.
  const IndexFile* matching_index_ = nullptr;
  // The old structure during begin_structure_replacement; null otherwise.
  // Declared after table_file_, which its table borrows.
  std::unique_ptr<Structure> kept_structure_;
};

}  // namespace tally

#endif  // TALLY_DB_DATABASE_H_
