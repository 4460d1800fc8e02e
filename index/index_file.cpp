#include "index/index_file.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "expr/expression.h"
#include "expr/functions.h"
#include "expr/node.h"
#include "btree/journal.h"
#include "support/durable.h"
#include "support/little_endian.h"
#include "support/error_sink.h"
#include "support/try_make.h"
#include "support/ui.h"

namespace tally {

namespace {

// A key cut to the stored length and copied out of the caller's storage, so
// that a key viewing this index's own node buffer (entry_key()) stays valid
// while the engine refills that buffer. No allocation.
class KeyCopy {
 public:
  explicit KeyCopy(std::string_view key) {
    key = cut_key(key);
    key.copy(text_, key.size());
    size_ = key.size();
  }
  std::string_view view() const { return std::string_view(text_, size_); }

 private:
  char text_[kIndexKeyLength];
  std::size_t size_;
};

}  // namespace

IndexFile::IndexFile(std::string_view file_name, std::string_view key_text, std::string_view path)
    : file_name_(file_name), path_(path.empty() ? file_name : path), key_text_(key_text) {}

IndexFile::~IndexFile() {
  join_dropping();
  close();
}

void IndexFile::join_dropping() {
  if (dropping_.joinable()) dropping_.join();
}

void IndexFile::close() {
  if (tree_) close_tree(std::move(tree_));
  tree_.reset();
  position_ = 0;
}

bool IndexFile::open_path(const std::string& path, int flags, int mode, JournalAction journal) {
  TreeResult why = TreeResult::kOk;
  tree_ = open_tree(path, flags, mode, &why, journal);
  if (!tree_) {
    if (why == TreeResult::kBadJournal)
      report(kFailed, "Index file %s: its journal %s does not fit it; both are left as they are for you to look at",
             file_name_.c_str(), journal_name(path).c_str());
    return false;
  }
  if (tree_recovered(*tree_)) report(kNoError, "Index file %s: a change cut short was undone", file_name_.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  node_.clear();
  return true;
}

bool IndexFile::begin_change() {
  if (!check_open()) return false;
  if (tally::begin_change(*tree_) != TreeResult::kOk) return report(kFailed, "btree error in begin_change()");
  return true;
}

bool IndexFile::prepare_change() {
  if (!check_open()) return false;
  if (tally::prepare_change(*tree_) != TreeResult::kOk)
    return report(kFailed, "Could not write the journal of index file %s", file_name_.c_str());
  return true;
}

bool IndexFile::apply_change() {
  if (!check_open()) return false;
  if (tally::apply_change(*tree_) != TreeResult::kOk) {
    // The roll-back from the journal failed too (a disk that stays full):
    // the journal stays, and the next open for writing puts the file back.
    if (::access(journal_name(path_).c_str(), F_OK) == 0)
      return report(kFailed, "Could not write index file %s; the next command that writes to it puts it back as it was",
                    file_name_.c_str());
    return report(kFailed, "Could not write index file %s; it is as it was", file_name_.c_str());
  }
  return true;
}

bool IndexFile::end_change() {
  if (!check_open()) return false;
  if (tally::end_change(*tree_) != TreeResult::kOk)
    return report(kFailed, "Could not remove the journal of index file %s", file_name_.c_str());
  return true;
}

void IndexFile::set_change_note(std::string note) {
  if (tree_) tally::set_change_note(*tree_, std::move(note));
}

bool IndexFile::interrupted_change_note(std::string& note) const {
  return read_journal_note(journal_name(path_), note);
}

bool IndexFile::keep_interrupted_change() { return remove_journal(journal_name(path_)); }

void IndexFile::cancel_change() {
  if (tree_) tally::cancel_change(*tree_);
}

bool IndexFile::replaced_on_disk() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return true;
  return st.st_dev != device_ || st.st_ino != inode_;
}

bool IndexFile::changed_on_disk() const {
  if (!tree_) return false;
  if (replaced_on_disk()) return true;
  // Every insertion moves next_free and every deletion live_count, so the
  // superblock on the disk differs from the engine's copy once another
  // program changed the file in place.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  unsigned char superblock[16];
  const ssize_t got = ::pread(fd, superblock, sizeof superblock, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof superblock)) return tree_next_free(*tree_) > 1;
  return get_le32(superblock + 4) != tree_next_free(*tree_) || get_le32(superblock + 8) != tree_root(*tree_) ||
         get_le32(superblock + 12) != tree_live_count(*tree_);
}

bool IndexFile::create_replacement() {
  close();
  const std::string fresh = replacement_name(replacement_target(path_));
  // Left by a rebuild that was killed; a directory of that name is never
  // deleted, and the creation then fails.
  ::unlink(fresh.c_str());
  if (!open_path(fresh, kTreeCreateFlags | O_EXCL, kTreeCreateMode))
    return report(kFailed, "Could not create index file %s", replacement_name(file_name_).c_str());
  join_dropping();
  try {
    dropping_ = std::thread([old = replacement_target(path_)] {
      const int fd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    });
  } catch (const std::exception&) {
    // No thread (or no memory for the name): the pages stay cached.
  }
  return true;
}

bool IndexFile::finish_replacement() {
  const std::string fresh = replacement_name(replacement_target(path_));
  bool ok = tree_ != nullptr && close_tree(std::move(tree_)) == TreeResult::kOk;
  tree_.reset();
  position_ = 0;
  if (!(ok && sync_path(fresh)))
    return report(kFailed, "Could not create index file %s", replacement_name(file_name_).c_str());
  return true;
}

bool IndexFile::commit_replacement(bool keep_on_failure) {
  // An index reached through a symbolic link is replaced where the link
  // leads, and the link stays.
  join_dropping();
  const std::string target = replacement_target(path_);
  const std::string fresh = replacement_name(target);
  const Placed placed = place_file(fresh, target);
  if (placed == Placed::kUnflushed) {
    // Renamed, but the folder could not be flushed: the new index is the
    // index, and only a power loss now could undo that.
    report(kNoError, "Index file %s is in place, but flushing its folder to the disk failed: %s",
           file_name_.c_str(), std::strerror(errno));
    return open_index();
  }
  if (placed == Placed::kNotPlaced) {
    report(kFailed, "Could not create index file %s", file_name_.c_str());
    if (keep_on_failure) {
      close();
      open_index();
    } else {
      abandon_replacement();
    }
    return false;
  }
  return open_index();
}

void IndexFile::abandon_replacement() {
  join_dropping();
  close();
  ::unlink(replacement_name(replacement_target(path_)).c_str());
  open_index();
}

bool IndexFile::create_index() {
  close();
  // unlink, not remove: a directory of that name must never be deleted.
  // A file that cannot be deleted is not reused either, since creating
  // through it would keep its old entries.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return report(kFailed, "Could not create index file %s", file_name_.c_str());
  }
  if (!open_path(path_, kTreeCreateFlags, kTreeCreateMode))
    return report(kFailed, "Could not create index file %s", file_name_.c_str());
  return true;
}

bool IndexFile::open_index(JournalAction journal) {
  close();
  if (!open_path(path_, kTreeOpenFlags, kTreeCreateMode, journal))
    return report(kFailed, "Could not open index file %s", file_name_.c_str());
  return true;
}

namespace {

// The first reference to a memo field in the tree at `node`, or nullptr.
const FieldRefNode* find_memo_reference(const ExprNode* node) {
  if (node == nullptr) return nullptr;
  if (const auto* field = dynamic_cast<const FieldRefNode*>(node)) {
    const Table& table = field->record().table();
    if (field->field_index() < table.field_count() && is_memo_field(table.field(field->field_index())))
      return field;
  }
  for (int i = 0; i < node->child_count(); ++i)
    if (const FieldRefNode* found = find_memo_reference(node->child(i))) return found;
  return nullptr;
}

}  // namespace

bool IndexFile::bind_key(RecordBuffer& buffer, ExprEnvironment& environment) {
  key_expression_.reset();
  auto expression = try_make<Expression>(buffer, environment);
  if (!expression) return report_code(kOutOfMemory);
  expression->set_subject("the key of index " + file_name_);
  if (!expression->parse(key_text_)) return false;
  // A memo's text changes without its record's bytes changing (a new memo
  // is new blocks), and is far longer than a key: no index is kept on one.
  if (const FieldRefNode* memo = find_memo_reference(expression->root()))
    return report(1, "Index %s: memo field %s cannot be part of an index key", file_name_.c_str(),
                  buffer.table().field(memo->field_index()).name());
  key_expression_ = std::move(expression);
  return true;
}

bool IndexFile::evaluate_key(std::string& key) {
  std::string_view view;
  if (!evaluate_key_view(view)) return false;
  key.assign(view);
  return true;
}

bool IndexFile::evaluate_key_view(std::string_view& key) {
  if (!key_expression_ || !key_expression_->evaluate(key_value_)) return false;
  key = cut_key(key_value_.text());
  return true;
}

bool IndexFile::open_index_for_reading() {
  close();
  if (!open_path(path_, O_RDONLY, kTreeCreateMode))
    return report(kFailed, "Could not open index file %s", file_name_.c_str());
  return true;
}

bool IndexFile::check_open() const {
  if (tree_) return true;
  return report(kFailed, "index file is not open");
}

bool IndexFile::add(std::string_view key, uint32_t record) {
  if (!check_open()) return false;
  if (insert_key(*tree_, cut_key(key), record) != TreeResult::kOk) return report(kFailed, "btree error in add()");
  return true;
}

bool IndexFile::reserve(uint32_t count, std::size_t longest_key) {
  return is_open() && reserve_keys(*tree_, count, longest_key);
}

void IndexFile::set_reserved(uint32_t i, std::string_view key, uint32_t record) {
  set_reserved_key(*tree_, i, cut_key(key), record);
}

bool IndexFile::remove() {
  if (!check_open()) return false;
  if (delete_node(*tree_, position_) != TreeResult::kOk) return report(kFailed, "btree() error in remove()");
  node_.set_deleted(true);
  return true;
}

TreeResult IndexFile::move(StepFunction op, const char* error_text) {
  walk_failed_ = true;
  if (!check_open()) return TreeResult::kFailed;
  TreeResult rc = op(*tree_, position_, node_);
  walk_failed_ = tree_failed(rc);
  if (rc == TreeResult::kTreeDamaged)
    report(kFailed, "Index file %s: %s", file_name_.c_str(), btree_error_text(rc));
  else if (tree_failed(rc))
    report(kFailed, "%s", error_text);
  return rc;
}

void IndexFile::note_walk_end(TreeResult result, bool at_first, bool reported) {
  walk_failed_ = tree_failed(result);
  if (reported) return;
  if (result == TreeResult::kTreeDamaged)
    report(kFailed, "Index file %s: %s", file_name_.c_str(), btree_error_text(result));
  else if (walk_failed_)
    report(kFailed, "%s", at_first ? "btree() error in get_first()" : "btree() error in get_next()");
}

uint32_t IndexFile::step(StepFunction op, const char* error_text) {
  return move(op, error_text) == TreeResult::kOk ? node_.record() : 0;
}

uint32_t IndexFile::get_first() { return step(&first_node, "btree() error in get_first()"); }
uint32_t IndexFile::get_last() { return step(&last_node, "btree() error in get_last()"); }
uint32_t IndexFile::get_next() { return step(&next_node, "btree() error in get_next()"); }
uint32_t IndexFile::get_prev() { return step(&prev_node, "btree() error in get_prev()"); }

uint32_t IndexFile::exact_find(std::string_view key) {
  if (!check_open()) return 0;
  KeyCopy k(key);
  TreeResult rc = find_key(*tree_, k.view(), position_, node_);
  if (rc == TreeResult::kOk) return node_.record();
  if (tree_failed(rc)) report(kFailed, "btree error in exact_find()");
  return 0;
}

uint32_t IndexFile::near_find(std::string_view key) {
  if (!check_open()) return 0;
  KeyCopy k(key);
  TreeResult rc = find_key(*tree_, k.view(), position_, node_);
  if (tree_failed(rc)) return report(kFailed, "btree error in near_find()");
  // When every entry has been deleted the search can only end on a deleted
  // node; its record has left the index and must not become current.
  if (position_ == 0 || node_.deleted()) return 0;
  return node_.record();
}

std::string IndexFile::typed_key(std::string_view typed) const {
  std::string key(cut_key(typed));
  const auto* root = key_expression_ ? dynamic_cast<const PrefixOpNode*>(key_expression_->root()) : nullptr;
  if (root != nullptr && root->routine() == &fn::strupr) {
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else if (root != nullptr && root->routine() == &fn::strlwr) {
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

TreeResult IndexFile::seek(std::string_view key) {
  if (!check_open()) return TreeResult::kFailed;
  KeyCopy k(key);
  const auto failed = [] {
    report(kFailed, "btree error in near_find()");
    return TreeResult::kFailed;
  };
  if (tree_failed(find_key(*tree_, k.view(), position_, node_))) return failed();
  // When every entry has been deleted the search can only end on a deleted
  // node.
  if (position_ == 0 || node_.deleted()) return TreeResult::kEnd;
  // The search ends on an entry with the key, anywhere in a run of equal
  // keys, or on a neighbour below or above where the key would be.
  while (node_.key() < k.view()) {
    const TreeResult rc = next_node(*tree_, position_, node_);
    if (tree_failed(rc)) return failed();
    if (rc != TreeResult::kOk) return TreeResult::kEnd;
  }
  // Back to the first entry not below the key.
  for (;;) {
    const TreeResult rc = prev_node(*tree_, position_, node_);
    if (tree_failed(rc)) return failed();
    if (rc != TreeResult::kOk) return TreeResult::kOk;  // At the first entry, which stays.
    if (node_.key() < k.view()) break;
  }
  if (next_node(*tree_, position_, node_) != TreeResult::kOk) return failed();
  return TreeResult::kOk;
}

bool IndexFile::find_matching_node(std::string_view key, uint32_t record) {
  if (!check_open()) return false;
  KeyCopy k(key);
  // A run in record order is searched in one descent; a run of millions of
  // equal keys would otherwise be walked.
  const TreeResult found = find_entry(*tree_, k.view(), record, position_, node_);
  if (tree_failed(found)) return report(kFailed, "btree error in find_matching_node()");
  if (found == TreeResult::kOk) return true;
  // Equal keys form one run in key order, and the search may land anywhere
  // in it: look forward from there, then search again and look backward.
  for (StepFunction step_op : {&next_node, &prev_node}) {
    TreeResult rc = find_key(*tree_, k.view(), position_, node_);
    if (tree_failed(rc)) return report(kFailed, "btree error in find_matching_node()");
    if (rc != TreeResult::kOk) return false;
    for (;;) {
      if (node_.record() == record) return true;
      rc = step_op(*tree_, position_, node_);
      if (tree_failed(rc)) return report(kFailed, "btree() error in find_matching_node()");
      if (rc != TreeResult::kOk || node_.key() != k.view()) break;
    }
  }
  return false;
}

uint64_t IndexFile::live_count() const { return tree_ ? tree_live_count(*tree_) : 0; }

bool IndexFile::collect_keys(std::vector<std::string>& keys, std::vector<uint32_t>* records) {
  // Walks by the engine's answers rather than by record numbers, so that an
  // entry holding record 0 still counts as an entry.
  TreeResult rc = move(&first_node, "btree() error in get_first()");
  while (rc == TreeResult::kOk) {
    try {
      keys.emplace_back(node_.key());
      if (records != nullptr) records->push_back(node_.record());
    } catch (const std::bad_alloc&) {
      if (records != nullptr) records->resize(std::min(records->size(), keys.size()));
      keys.resize(records != nullptr ? records->size() : keys.size());
      report_code(kOutOfMemory);
      return true;
    }
    rc = move(&next_node, "btree() error in get_next()");
  }
  return rc == TreeResult::kEnd;
}

uint32_t IndexFile::stand_on_entry(std::size_t k) {
  if (k < 1) return 0;
  TreeResult rc = move(&first_node, "btree() error in get_first()");
  for (std::size_t i = 1; i < k && rc == TreeResult::kOk; ++i) rc = move(&next_node, "btree() error in get_next()");
  return rc == TreeResult::kOk ? node_.record() : 0;
}

bool IndexFile::stand_for_window() {
  const bool standing = tree_ && position_ != 0 && !node_.deleted() && read_node(*tree_, position_, node_) == TreeResult::kOk &&
                        !node_.deleted();
  return standing || move(&first_node, "btree() error in get_first()") == TreeResult::kOk;
}

bool IndexFile::fill_window(std::size_t back, std::size_t size, KeyWindow& shown, WindowPlaces& places) {
  // Each window is read by stepping from an entry the index stands on:
  // `back` entries back (fewer at the start), then up to `size` forward.
  shown = KeyWindow();
  places.records.clear();
  places.positions.clear();
  std::size_t stepped = 0;
  TreeResult rc = TreeResult::kOk;
  while (stepped < back && (rc = move(&prev_node, "btree() error in get_prev()")) == TreeResult::kOk) ++stepped;
  if (tree_failed(rc)) return false;
  if (stepped == back) {
    // Not stopped by the start of the index: is there more before?
    rc = move(&prev_node, "btree() error in get_prev()");
    if (tree_failed(rc) ||
        (rc == TreeResult::kOk && move(&next_node, "btree() error in get_next()") != TreeResult::kOk))
      return false;
    shown.more_before = rc == TreeResult::kOk;
  }
  shown.current = stepped;
  rc = TreeResult::kOk;
  while (rc == TreeResult::kOk && shown.keys.size() < size) {
    try {
      shown.keys.emplace_back(node_.key());
      places.records.push_back(node_.record());
      places.positions.push_back(position_);
    } catch (const std::bad_alloc&) {
      report_code(kOutOfMemory);
      break;
    }
    rc = move(&next_node, "btree() error in get_next()");
  }
  if (tree_failed(rc)) return false;
  shown.more_after = rc == TreeResult::kOk;
  if (shown.current >= shown.keys.size()) shown.current = shown.keys.empty() ? 0 : shown.keys.size() - 1;
  return !shown.keys.empty();
}

bool IndexFile::stand_on_shown(const KeyWindow& shown, const WindowPlaces& places, std::size_t k) {
  if (k >= shown.keys.size() || k >= places.positions.size()) return false;
  // The index stands at most one entry past the window after a fill, so
  // the entry of key k is reached by stepping back to its node; a search
  // among equal keys could walk their whole run, millions of entries.
  for (std::size_t steps = shown.keys.size() - k + 1; steps > 0; --steps) {
    if (position_ == places.positions[k])
      return read_node(*tree_, position_, node_) == TreeResult::kOk && !node_.deleted();
    if (move(&prev_node, "btree() error in get_prev()") != TreeResult::kOk) break;
  }
  return find_matching_node(shown.keys[k], places.records[k]);
}

int IndexFile::stand_at_prefix(std::string_view prefix) {
  // What was typed, as this index compares its keys.
  const TreeResult found = seek(typed_key(prefix));
  if (tree_failed(found) || position_ == 0 || node_.deleted()) return -1;
  return found != TreeResult::kOk ? 1 : 0;
}

}  // namespace tally
