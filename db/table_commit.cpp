#include "db/table_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string commit_name(const std::string& table_path) { return table_path + ".commit"; }

bool write_commit(const std::string& path, const TableCommit& commit) {
  std::vector<unsigned char> bytes(kMagic, kMagic + 4);
  unsigned char word[4];
  put_le32(word, commit.count);
  bytes.insert(bytes.end(), word, word + 4);
  put_le32(word, static_cast<uint32_t>(commit.renames.size()));
  bytes.insert(bytes.end(), word, word + 4);
  for (const auto& [from, to] : commit.renames) {
    put_name(bytes, from);
    put_name(bytes, to);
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
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 16 && st.st_size < (1 << 20);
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
    commit.renames.emplace_back(std::move(from), std::move(to));
  }
  return at == end;
}

bool finish_commit(const std::string& table_path) {
  const std::string path = commit_name(table_path);
  if (::access(path.c_str(), F_OK) != 0) return true;
  TableCommit commit;
  if (!read_commit(path, commit)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  bool ok = true;
  if (commit.count != kNoCount) {
    const int fd = ::open(table_path.c_str(), O_RDWR | O_CLOEXEC);
    unsigned char head[12];
    ok = fd >= 0 && pread_exact(fd, head, sizeof head, 0);
    if (ok) {
      struct stat st {};
      // The records the count takes in were written before the commit
      // file; a table that lacks them is not written to.
      const uint64_t end = get_le16(head + 8) + uint64_t{commit.count} * get_le16(head + 10);
      if (::fstat(fd, &st) != 0) {
        ok = false;
      } else if (static_cast<uint64_t>(st.st_size) < end) {
        // The import was undone before its commit file went: none of it
        // is to be made final.
        ::close(fd);
        for (const auto& rename : commit.renames) ::unlink(rename.first.c_str());
        return ::unlink(path.c_str()) == 0;
      } else {
        unsigned char count[4];
        put_le32(count, commit.count);
        ok = pwrite_all(fd, count, 4, 4) && sync_descriptor(fd);
      }
    }
    if (fd >= 0) ::close(fd);
  }
  for (const auto& [from, to] : commit.renames) {
    if (::access(from.c_str(), F_OK) == 0 && std::rename(from.c_str(), to.c_str()) != 0) ok = false;
  }
  if (!commit.renames.empty()) ok = sync_folder_of(table_path) && ok;
  return ok && ::unlink(path.c_str()) == 0;
}

}  // namespace tally
