// Database: noticing an index that another program's change of the table
// left behind (database.h, "Indices that another program's change of the
// table left behind").
//
// Why file times: they cost two stat calls per command and leave every
// file's layout as it is, whereas a stamp inside the index file would
// change a layout other readers know, and a file beside it would be one
// more file for users to copy with their tables. Their limit is the file
// system's clock: a write by another program within the same tick as this
// program's last write is not seen by them, which the walks' own checks
// (an entry of a deleted or missing record) narrow further.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/database.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

namespace {

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The table file's mtime; -1 when it cannot be had.
int64_t table_mtime(const FileHandle& file) {
  struct stat st {};
  if (file.stream() == nullptr || ::fstat(fileno(file.stream()), &st) != 0) return -1;
  return mtime_ns(st);
}

bool report_mismatch(const IndexFile& index, const std::string& table, const std::string& what) {
  return report(1, "Index file %s does not match its table %s (%s): Reindex repairs it", index.file_name().c_str(),
                table.c_str(), what.c_str());
}

}  // namespace

Database::IndexMatch* Database::match_of(const IndexFile& index) {
  for (std::size_t i = 0; i < indices_.size() && i < index_match_.size(); ++i) {
    if (indices_[i].get() == &index) return &index_match_[i];
  }
  return nullptr;
}

void Database::note_index_stamps() {
  index_match_.assign(indices_.size(), IndexMatch::kTrusted);
  matching_index_ = nullptr;
  mismatch_found_ = false;
  if (!table_file_ || (table_written_ns_ = table_mtime(*table_file_)) < 0) return;
  for (std::size_t i = 0; i < indices_.size(); ++i) {
    struct stat st {};
    if (!indices_[i]->is_open() || ::stat(indices_[i]->path().c_str(), &st) != 0) continue;
    if (mtime_ns(st) < table_written_ns_) index_match_[i] = IndexMatch::kSuspect;
  }
}

void Database::keep_index_stamps() {
  if (table_written_ns_ < 0 || !table_file_ || !loaded_) return;
  if (table_file_->stream() != nullptr) std::fflush(table_file_->stream());
  const int64_t now = table_mtime(*table_file_);
  // Unchanged by this command: every stamp is as it was.
  if (now < 0 || now == table_written_ns_) return;
  for (std::size_t i = 0; i < indices_.size() && i < index_match_.size(); ++i) {
    IndexFile& index = *indices_[i];
    if (index_match_[i] != IndexMatch::kTrusted && index_match_[i] != IndexMatch::kVerified) continue;
    std::string note;
    // A change cut short is settled by the next load, not marked current.
    if (!index.usable() || index.interrupted_change_note(note)) continue;
    ::utimensat(AT_FDCWD, index.path().c_str(), nullptr, 0);
  }
  table_written_ns_ = now;
}

bool Database::index_matches_table(IndexFile& index) {
  IndexMatch* match = match_of(index);
  if (match == nullptr || !index.usable()) return true;
  switch (*match) {
    case IndexMatch::kTrusted:
    case IndexMatch::kVerified:
      return true;
    case IndexMatch::kDiffers:
      return false;
    case IndexMatch::kSuspect:
      break;
  }
  std::string what;
  if (!verify_index(index, what)) {
    *match = IndexMatch::kDiffers;
    mismatch_found_ = true;
    return what.empty() ? false : report_mismatch(index, table_name_, what);
  }
  *match = IndexMatch::kVerified;
  // Checked: marked current, so that the next command trusts it.
  ::utimensat(AT_FDCWD, index.path().c_str(), nullptr, 0);
  return true;
}

bool Database::current_index_matches() {
  // Asked at every step of the navigation: the answer for the current
  // index is kept until the stamps are looked at again.
  if (current_index_ == matching_index_) return true;
  if (current_index_ == nullptr) return true;
  if (!index_matches_table(*current_index_)) return false;
  matching_index_ = current_index_;
  return true;
}

bool Database::index_differs(IndexFile& index, const std::string& what) {
  if (IndexMatch* match = match_of(index)) *match = IndexMatch::kDiffers;
  if (matching_index_ == &index) matching_index_ = nullptr;
  mismatch_found_ = true;
  return report_mismatch(index, table_name_, what);
}

bool Database::verify_index(IndexFile& index, std::string& what) {
  what.clear();
  if (!table_ || !index.usable()) return false;
  Table& table = *table_;
  RecordBuffer& buffer = *record_buffer_;
  // The key expressions read the record buffer, so the check walks the
  // records through it; but the caller's record is in it (the one a modify
  // loaded and typed into, a form's edit, its memo texts): it is put back
  // afterwards, with the table's current record, or the caller would go on
  // to write a blank record with only its typed fields.
  const std::string kept_record(buffer.stored(), buffer.stored_size());
  const std::vector<std::pair<int, std::string>> kept_memos = buffer.memo_edits();
  const uint32_t kept_current = table.current();
  const uint32_t count = table.record_count();
  // One bit per record, allocated without throwing: a header may claim
  // far more records than any memory holds.
  auto bits = try_make_array<unsigned char>(std::size_t{count} / 8 + 1);
  if (!bits) return report_code(kOutOfMemory);
  std::memset(bits.get(), 0, std::size_t{count} / 8 + 1);
  auto seen = [&](uint32_t n) { return (bits[n / 8] >> (n % 8)) & 1u; };
  auto mark = [&](uint32_t n) { bits[n / 8] = static_cast<unsigned char>(bits[n / 8] | (1u << (n % 8))); };
  std::string key;
  // A step of the index that fails reports itself; what was reported
  // before is no failure of this check.
  clear_last_code();
  bool ok = true;
  for (uint32_t record = index.get_first(); record != 0 && ok; record = index.get_next()) {
    if (record > count) {
      what = format("an entry for record %u, of %u records", unsigned{record}, unsigned{count});
      ok = false;
    } else if (seen(record)) {
      what = format("two entries for record %u", unsigned{record});
      ok = false;
    } else if (!table.read_record(buffer, record)) {
      report(1, "Problem reading record");
      ok = false;
    } else if (buffer.is_deleted()) {
      what = format("record %u is deleted", unsigned{record});
      ok = false;
    } else if (!index.evaluate_key(key)) {
      ok = false;  // The evaluation reported why.
    } else if (key != index.entry_key()) {
      what = format("record %u has another key", unsigned{record});
      ok = false;
    }
    if (record <= count) mark(record);
  }
  // A step of the index that failed has reported itself.
  if (ok && last_code() != 0) ok = false;
  for (uint32_t record = 1; ok && record <= count; ++record) {
    if (seen(record)) continue;
    if (!table.read_record(buffer, record)) {
      report(1, "Problem reading record");
      ok = false;
    } else if (!buffer.is_deleted()) {
      what = format("record %u is not in it", unsigned{record});
      ok = false;
    }
  }
  // The index back on the current record's entry (the walk left it on its
  // last), so that a step from the current record goes on from there.
  if (ok && kept_current >= 1 && kept_current <= count && table.read_record(buffer, kept_current) &&
      !buffer.is_deleted() && index.evaluate_key(key))
    index.find_matching_node(key, kept_current);
  buffer.assign_stored(kept_record.data(), kept_record.size());
  for (const auto& [field, text] : kept_memos) buffer.set_memo_edit(field, text);
  table.goto_record(kept_current);
  return ok;
}

}  // namespace tally
