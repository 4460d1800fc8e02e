#include "db/table_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "support/durable.h"
#include "support/fnv1a.h"
#include "support/little_endian.h"
#include "support/positioned_io.h"

namespace tally {

namespace {

constexpr unsigned char kMagic[4] = {'T', 'C', 'M', 'T'};

void put_name(std::vector<unsigned char>& out, const std::string& name) {
  unsigned char length[2];
  put_le16(length, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), name.begin(), name.end());
}

bool take_name(const std::vector<unsigned char>& in, std::size_t& at, std::size_t end, std::string& name) {
  if (at + 2 > end) return false;
  const std::size_t length = get_le16(in.data() + at);
  at += 2;
  if (at + length > end) return false;
  name.assign(reinterpret_cast<const char*>(in.data() + at), length);
  at += length;
  return true;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name as the commit file holds it: a file in `folder` by its name alone.
std::string written_name(const std::string& path, const std::string& folder) {
  return path.find('/') != std::string::npos && folder_of(path) == folder ? base_of(path) : path;
}

// A name read from the commit file as a path: one with no '/' is in the
// commit file's folder.
std::string read_name(const std::string& name, const std::string& folder) {
  if (name.find('/') != std::string::npos || folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// What tells two names of one file apart from names of two files: the
// real path of its folder and its own name. False when the folder cannot be
// resolved or the name is no file's name.
bool file_identity(const std::string& path, std::string& identity) {
  const std::string base = base_of(path);
  if (base.empty() || base == "." || base == ".." || path.find('\0') != std::string::npos) return false;
  char* folder = ::realpath(folder_of(path).c_str(), nullptr);
  if (folder == nullptr) return false;
  identity.assign(folder);
  std::free(folder);
  identity += '/';
  identity += base;
  return true;
}

// True when every rename of `commit` is NAME.new to NAME for one of the
// table's own files.
bool names_own_files(const TableCommit& commit, const std::string& table_path,
                     const std::vector<std::string>& own_files) {
  std::vector<std::string> own;
  std::string identity;
  if (file_identity(replacement_target(table_path), identity)) own.push_back(identity);
  for (const std::string& file : own_files) {
    if (file_identity(replacement_target(file), identity)) own.push_back(identity);
  }
  const std::string folder = folder_of(table_path);
  for (const auto& [from_name, to_name] : commit.renames) {
    const std::string from = read_name(from_name, folder);
    const std::string to = read_name(to_name, folder);
    if (from != replacement_name(to) || !file_identity(to, identity)) return false;
    if (std::find(own.begin(), own.end(), identity) == own.end()) return false;
    // What is renamed into place is a file, never a link that would lead
    // the table's later writes elsewhere.
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::string commit_name(const std::string& table_path) { return table_path + ".commit"; }

bool write_commit(const std::string& path, const TableCommit& commit) {
  const std::string folder = folder_of(path);
  std::vector<unsigned char> bytes(kMagic, kMagic + 4);
  unsigned char word[4];
  put_le32(word, commit.count);
  bytes.insert(bytes.end(), word, word + 4);
  put_le32(word, static_cast<uint32_t>(commit.renames.size()));
  bytes.insert(bytes.end(), word, word + 4);
  for (const auto& [from, to] : commit.renames) {
    put_name(bytes, written_name(from, folder));
    put_name(bytes, written_name(to, folder));
  }
  put_le32(word, fnv1a(bytes.data(), bytes.size()));
  bytes.insert(bytes.end(), word, word + 4);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = pwrite_all(fd, bytes.data(), bytes.size(), 0) && sync_descriptor(fd);
  if (::close(fd) != 0) ok = false;
  ok = ok && sync_folder_of(path);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool read_commit(const std::string& path, TableCommit& commit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 16 && st.st_size < (1 << 20);
  std::vector<unsigned char> bytes(ok ? static_cast<std::size_t>(st.st_size) : 0);
  ok = ok && pread_exact(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (!ok || std::memcmp(bytes.data(), kMagic, 4) != 0) return false;
  const std::size_t end = bytes.size() - 4;
  if (get_le32(bytes.data() + end) != fnv1a(bytes.data(), end)) return false;
  commit.count = get_le32(bytes.data() + 4);
  const uint32_t renames = get_le32(bytes.data() + 8);
  std::size_t at = 12;
  commit.renames.clear();
  for (uint32_t i = 0; i < renames; ++i) {
    std::string from, to;
    if (!take_name(bytes, at, end, from) || !take_name(bytes, at, end, to)) return false;
    commit.renames.emplace_back(read_name(from, folder_of(path)), read_name(to, folder_of(path)));
  }
  return at == end;
}

CommitOutcome finish_commit(const std::string& table_path, const std::vector<std::string>& own_files,
                            bool may_write) {
  const std::string path = commit_name(table_path);
  struct stat commit_st {};
  if (::lstat(path.c_str(), &commit_st) != 0) return CommitOutcome::kNone;
  TableCommit commit;
  if (!read_commit(path, commit)) {
    // Never complete, so never acted on; a writer clears it away (a file of
    // another kind under that name is left alone).
    if (may_write && S_ISREG(commit_st.st_mode)) ::unlink(path.c_str());
    return CommitOutcome::kNone;
  }
  if (!names_own_files(commit, table_path, own_files)) return CommitOutcome::kRefused;
  const int fd = ::open(table_path.c_str(), (may_write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  unsigned char head[12];
  struct stat st {};
  if (fd < 0 || !pread_exact(fd, head, sizeof head, 0) || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return may_write ? CommitOutcome::kFailed : CommitOutcome::kWaiting;
  }
  // The records the count takes in were written before the commit file; a
  // count below the header's would hide records the table holds.
  const bool count_lacking =
      commit.count != kNoCount &&
      static_cast<uint64_t>(st.st_size) < get_le16(head + 8) + uint64_t{commit.count} * get_le16(head + 10);
  if (commit.count != kNoCount && !count_lacking && commit.count < get_le32(head + 4)) {
    ::close(fd);
    return CommitOutcome::kRefused;
  }
  if (!may_write) {
    ::close(fd);
    return CommitOutcome::kWaiting;
  }
  if (count_lacking) {
    // The import was undone before its commit file went: none of it is to
    // be made final.
    ::close(fd);
    for (const auto& rename : commit.renames) ::unlink(rename.first.c_str());
    return ::unlink(path.c_str()) == 0 ? CommitOutcome::kFinished : CommitOutcome::kFailed;
  }
  bool ok = true;
  if (commit.count != kNoCount) {
    unsigned char count[4];
    put_le32(count, commit.count);
    ok = pwrite_all(fd, count, 4, 4) && sync_descriptor(fd);
  }
  ::close(fd);
  for (const auto& [from, to] : commit.renames) {
    if (::access(from.c_str(), F_OK) == 0 && std::rename(from.c_str(), to.c_str()) != 0) ok = false;
  }
  if (!commit.renames.empty()) ok = sync_folder_of(table_path) && ok;
  return ok && ::unlink(path.c_str()) == 0 ? CommitOutcome::kFinished : CommitOutcome::kFailed;
}

}  // namespace tally
