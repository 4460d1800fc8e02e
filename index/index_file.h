// Index files of a table and the navigation of a table in index order or in
// record order.
//
// An IndexFile joins the text of a key expression to one file of the index
// engine (btree/btree.h, which documents the file layout). The key of a
// record is the text of the value its key expression evaluates to while the
// bound record buffer holds that record, cut to its first kIndexKeyLength
// characters. Keys compare byte by byte, letter case significant; entries
// with equal keys stay in the order they were added.
//
// Ownership: an IndexFile owns its open tree and its parsed key expression;
// it borrows the RecordBuffer it is bound to, which must outlive it (or the
// next bind_key). The file name is used exactly as given: no extension is
// added and no folder prefixed.
//
// An index is usable when it is bound (bind_key succeeded) and open
// (create_index or open_index succeeded). Every failure is reported through
// the ErrorSink where it happens, with the texts listed at each operation
// (code 1 unless said otherwise); the operation then answers false or 0.
//
// The navigation functions at the end move a Table's current record with an
// index (key order) or without one (record order).
#ifndef TALLY_INDEX_INDEX_FILE_H_
#define TALLY_INDEX_INDEX_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "btree/btree.h"
#include "expr/value.h"

namespace tally {

class ExprEnvironment;

class Expression;
class RecordBuffer;
class Table;
struct KeyWindow;

// Keys are cut to this many characters, as the engine stores them.
inline constexpr std::size_t kIndexKeyLength = kMaxKeyLength;


// The first kIndexKeyLength characters of `key` (all of it when shorter).
inline std::string_view cut_key(std::string_view key) { return key.substr(0, kIndexKeyLength); }

class IndexFile {
 public:
  // Not open, unbound, position 0. Nothing is read or parsed yet.
  // `path` is where the file is opened when it differs from its name as
  // written (a definition's relative name taken beside the definition).
  IndexFile(std::string_view file_name, std::string_view key_text, std::string_view path = {});
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  // Closes the file (writing the engine's superblock) and drops the key.
  ~IndexFile();

  // Closes the file if open, deletes any file of that name and creates it
  // empty (a fresh superblock); the file stays open, position 0. Reports
  // "Could not create index file %s" (file name) and stays unopened.
  bool create_index();
  // Closes the file if open and opens the existing file (a 0-byte file is
  // refused: an index without a header is damaged, not empty); position 0.
  // A journal left beside it is rolled back, or with JournalAction::kLeave
  // (a command that only reads) left for a later open, the file read as it
  // is. Reports "Could not open index file %s" (file name), or that the
  // journal does not fit the file, and stays unopened.
  bool open_index(JournalAction journal = JournalAction::kRollBack);
  // As open_index, but for reading only: the file is opened read-only, so
  // nothing is ever written to it, not even the superblock when it closes.
  // For readers (the lookup functions) that may share the file with an
  // IndexFile that writes it: a closing reader must not put back its older
  // copy of the superblock. A 0-byte file cannot be initialised this way and
  // fails. Adding or removing then fails with the engine's message.
  bool open_index_for_reading();
  // Closes the engine file if open. Never fails visibly.
  void close();

  // A rebuild into a new file beside the old one (support/durable.h's
  // replacement_name), so that the index file is always either the old one
  // or the complete new one:
  // - create_replacement: closes the file and creates the new one empty;
  //   the index then works on it. Reports "Could not create index file %s"
  //   (the new file's name).
  // - finish_replacement: closes the new file (writing what the engine
  //   holds) and flushes it to the disk. Reports "Could not create index
  //   file %s" (the new file's name).
  // - commit_replacement: after finish_replacement, renames the new file
  //   over the file name (writing nothing more) and opens it there. Reports
  //   "Could not create index file %s" (the file name) when the rename
  //   fails; the old file is then kept.
  // - abandon_replacement: removes the new file and opens the old one
  //   again (reported as open_index reports, when it cannot be opened).
  // Meanwhile the old file's pages are dropped from the system's cache on
  // a thread of their own (joined by commit, abandon or destruction): the
  // rename over it otherwise frees them, on the way of the rebuild's end
  // (0.08 s of a 566 MB index).
  bool create_replacement();
  bool finish_replacement();
  // With `keep_on_failure` a failed rename leaves the new file for the
  // caller to put in place again (a commit file names it).
  bool commit_replacement(bool keep_on_failure = false);
  void abandon_replacement();

  // Whether the file name now leads to another file than the open one (or
  // to none): another program rebuilt the index meanwhile.
  bool replaced_on_disk() const;
  // replaced_on_disk, or the open file was changed in place by another
  // program since the engine last read or wrote it (its superblock on the
  // disk is not the engine's copy): the index must be opened again before
  // it is used.
  bool changed_on_disk() const;

  // One all-or-nothing change of the file (the engine's begin_change ...
  // cancel_change, btree.h): add and remove between begin_change and
  // end_change reach the file only through prepare_change (the journal)
  // and apply_change. Reports "Could not write the journal of index file
  // %s" (prepare), "Could not write index file %s; it is as it was"
  // (apply), "Could not remove the journal of index file %s" (end), and
  // "index file is not open". cancel_change leaves the file as it was
  // before begin_change.
  bool begin_change();
  // Between begin_change and prepare_change: the note of the journal.
  void set_change_note(std::string note);
  bool prepare_change();
  bool apply_change();
  bool end_change();
  void cancel_change();

  // A change cut short leaves its journal beside the file, and opening the
  // file for writing rolls it back. Before that, the owner may read the
  // journal's note (false when there is no complete journal) and, finding
  // that the change did complete, remove the journal so that the change
  // stays (false when it cannot be removed).
  bool interrupted_change_note(std::string& note) const;
  bool keep_interrupted_change();

  // Parses key_text() into a new key expression for `buffer` in
  // `environment` (both borrowed, as Expression borrows them), replacing
  // any earlier one. A parse failure is reported by the parser and leaves
  // the index unbound; no memory reports code 12.
  bool bind_key(RecordBuffer& buffer, ExprEnvironment& environment);

  bool is_open() const { return tree_ != nullptr; }
  // Whether the last step or positioning (get_first ... get_prev) failed,
  // which its answer 0 does not tell from the end of the index: a walk
  // checks it where it ends (a message has been reported).
  bool walk_failed() const { return walk_failed_; }
  // A walk in key order made over tree() apart from the steps here (an
  // OrderedWalk) ended with `result`: a failure is reported as get_first
  // (when `at_first`) or get_next reports it, unless it was `reported`
  // already, and walk_failed() tells it.
  void note_walk_end(TreeResult result, bool at_first, bool reported = false);
  bool is_bound() const { return key_expression_ != nullptr; }
  bool usable() const { return is_open() && is_bound(); }

  // Evaluates the key expression on the bound buffer's current content and
  // stores the cut text in `key` (reusing its storage, so a caller that keeps
  // one string for every record allocates nothing per record). False, with
  // `key` unchanged, when the index is unbound or the evaluation yields no
  // value (the evaluation has reported why).
  bool evaluate_key(std::string& key);
  // As evaluate_key, without the copy: the cut text stays in the index's own
  // value and is valid until the next evaluation. For bulk adders.
  bool evaluate_key_view(std::string_view& key);

  // Adds an entry (key cut to kIndexKeyLength, record). Does not move the
  // position. Reports "index file is not open" / "btree error in add()".
  bool add(std::string_view key, uint32_t record);
  // During a rebuild: room for the next `count` entries at once, which
  // set_reserved then gives keys (cut to kIndexKeyLength) and records from
  // any thread, each once, before anything else is called; exactly as
  // `count` add calls would. False (nothing changed, nothing reported)
  // when they must go in by add instead. btree.h's reserve_keys.
  bool reserve(uint32_t count, std::size_t longest_key);
  void set_reserved(uint32_t i, std::string_view key, uint32_t record);
  // Marks the entry at the current position deleted. Reports "index file is
  // not open" / "btree() error in remove()" (also when there is no position).
  bool remove();

  // Positioning in key order; each answers the entry's record number, or 0.
  // get_first / get_last: the lowest / highest live key; 0 for none.
  // get_next / get_prev: one step from the position (from position 0 they
  // act as get_first / get_last); 0 at the end, where the position and the
  // entry stay on the last entry. Report "index file is not open" or
  // "btree() error in get_first()" (get_last, get_next, get_prev alike).
  uint32_t get_first();
  uint32_t get_last();
  uint32_t get_next();
  uint32_t get_prev();

  // The record of a live entry whose key equals `key` (cut), positioned on
  // it; the first such entry the search meets. 0 when there is none.
  // Reports "index file is not open" / "btree error in exact_find()".
  uint32_t exact_find(std::string_view key);
  // The record of the entry with `key`, or else of the live entry where the
  // search ended (a neighbour below or above), positioned on it; 0 for an
  // empty index. Reports "index file is not open" / "btree error in
  // near_find()".
  uint32_t near_find(std::string_view key);
  // `typed` as this index compares its keys, for a search by what a person
  // typed: changed to capitals (small letters) when the key expression is
  // STRUPR (STRLWR) of something, as the stored keys were; cut to
  // kIndexKeyLength; trailing blanks dropped, since stored keys are padded
  // with blanks and a blank typed after the text adds nothing to a prefix.
  std::string typed_key(std::string_view typed) const;
  // Positions the index on the first live entry in key order whose key is
  // not below `key` (cut): the first entry whose key starts with it, or else
  // the next higher key, never a lower neighbour. kOk when it is there (its
  // record is entry_record()); kEnd when every key is below `key` (the index
  // then stands on the last entry) or the index is empty (position 0);
  // kFailed on failure, reported as "index file is not open" or "btree
  // error in near_find()".
  TreeResult seek(std::string_view key);
  // Positions the index on the entry holding both `key` (cut) and `record`,
  // looking at every entry with an equal key. False when there is none.
  // Reports "index file is not open", "btree error in
  // find_matching_node()" (search) or "btree() error in
  // find_matching_node()" (a step).
  bool find_matching_node(std::string_view key, uint32_t record);

  // --- What a key chooser needs (the "Select" chooser, which runs its
  // dialogs above, in shell/key_chooser.h). Steps that fail are reported
  // as the steps above report them; memory running out while collecting
  // reports code 12 and keeps what was collected.
  //
  // The number of live entries; 0 when the file is not open.
  uint64_t live_count() const;
  // Every live key in key order, duplicates included, and (when `records`
  // is given) the record of each. False when a step failed or the file is
  // not open (reported).
  bool collect_keys(std::vector<std::string>& keys, std::vector<uint32_t>* records = nullptr);
  // Positions the index on its k-th live entry (1-based) and answers the
  // entry's record; 0 when there is none or a step failed.
  uint32_t stand_on_entry(std::size_t k);

  // Windows of keys over a long index. Where each key shown lies, so that
  // a choice can stand on that very entry, even in a run of equal keys.
  struct WindowPlaces {
    std::vector<uint32_t> records;    // The record of each key shown.
    std::vector<uint32_t> positions;  // The engine node of each key shown.
  };
  // Stands on the entry the index stands on, else on the first one. False
  // when there is none (or a step failed).
  bool stand_for_window();
  // Fills `shown` and `places` with up to `size` live entries from `back`
  // entries before the one the index stands on (fewer at the start); the
  // entry stood on is shown selected. The index then stands at most one
  // entry past the window. False when a step failed or nothing is shown.
  bool fill_window(std::size_t back, std::size_t size, KeyWindow& shown, WindowPlaces& places);
  // Positions the index on entry k of the window last filled and answers
  // whether it stands there.
  bool stand_on_shown(const KeyWindow& shown, const WindowPlaces& places, std::size_t k);
  // Positions the index on the first key not below `prefix` as typed
  // (seek of typed_key): 0. When every key comes before it, on the last
  // entry: 1. -1 when the index has no live entry or the search failed
  // (reported as seek reports it).
  int stand_at_prefix(std::string_view prefix);

  // The engine node the index stands on; 0 = none.
  uint32_t position() const { return position_; }
  // The key text and record of the entry last positioned on (valid after a
  // positioning that answered a record).
  std::string_view entry_key() const { return node_.key(); }
  uint32_t entry_record() const { return node_.record(); }

  const std::string& file_name() const { return file_name_; }
  // Where the file is opened: file_name() unless the constructor said.
  const std::string& path() const { return path_; }
  const std::string& key_text() const { return key_text_; }
  // Owned by the index; valid until the next bind_key or destruction.
  Expression* key_expression() const { return key_expression_.get(); }
  // Owned by the index; valid until close, create_index or open_index.
  BTree* tree() const { return tree_.get(); }

 private:
  using StepFunction = TreeResult (*)(BTree&, uint32_t&, BTreeNode&);

  // Reports "index file is not open" when the file is not open.
  bool check_open() const;
  // One positioning step (first, last, next or prev): the engine's answer
  // (kOk on an entry, kEnd none, a failure reported as error_text; kFailed
  // and "index file is not open" when not open).
  TreeResult move(StepFunction op, const char* error_text);
  // The same answering the entry's record, or 0.
  uint32_t step(StepFunction op, const char* error_text);

  // Opens the engine file at `path`; remembers which file it is.
  bool open_path(const std::string& path, int flags, int mode, JournalAction journal = JournalAction::kRollBack);

  std::string file_name_;
  std::string path_;
  std::string key_text_;
  BTreePtr tree_;
  dev_t device_ = 0;  // The open file, for replaced_on_disk.
  ino_t inode_ = 0;
  std::unique_ptr<Expression> key_expression_;
  uint32_t position_ = 0;
  bool walk_failed_ = false;
  BTreeNode node_;  // The engine's image of the entry last positioned on.
  Value key_value_;  // evaluate_key's value, kept so its storage is reused.
  std::thread dropping_;  // Dropping the old file's cached pages.
  void join_dropping();
};

// --- Navigation of a table, with `index` (key order) or without (nullptr:
// record order). Each answers true when a record became current through
// Table::goto_record; the record is not read into any buffer.
//
// With an index: the entry's record becomes current; when the index has
// none (empty, or at the end), the current record becomes 0 and the answer
// is false. Without an index, skip_deleted false: records 1 ..
// record_count in turn; skip_deleted true: live records only. At either
// end without an index the current record stays and the answer is false;
// first/last find nothing only in a table without (live) records, and then
// set the current record to 0.
bool goto_first(Table& table, IndexFile* index, bool skip_deleted);
bool goto_last(Table& table, IndexFile* index, bool skip_deleted);
bool goto_previous(Table& table, IndexFile* index, bool skip_deleted);
bool goto_next(Table& table, IndexFile* index, bool skip_deleted);

// Makes current the record of the first entry whose key starts with the
// typed text `key`, or else of the next higher key (index->seek of
// index->typed_key(key)); never a lower neighbour. When every key is below
// it reports "No key of the index starts with or follows %s" (code 0) and
// fails, leaving the current record. Without an index reports "Must
// specify an index first" (code 0) and fails.
bool goto_near_match(Table& table, std::string_view key, IndexFile* index);
// Makes the record of index->exact_find(key) current. Without an index
// reports "No index in use for goto_exact_match(%s)"; when the key is
// absent reports "No match for goto_exact_match(%s)" and leaves no current
// record.
bool goto_exact_match(Table& table, std::string_view key, IndexFile* index);

}  // namespace tally

#endif  // TALLY_INDEX_INDEX_FILE_H_
