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

#include "dbf/table.h"
#include "support/durable.h"
#include "support/error_sink.h"

namespace tally {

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
  if (reopen_table_file(table_name_, "r+b")) table_->refresh_record_count();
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
