// Commit file (TABLE.commit): read and acted on beside a table, its index,
// the index's new file and files that are not the table's. Whatever it says,
// nothing but the table's own files changes: the other files keep their
// bytes, and the table its length.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/table_commit.h"
#include "fuzz/harness.h"

namespace {

void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) std::abort();
}

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string folder = fuzz::scratch_folder() + "/commit";
  std::filesystem::create_directories(folder + "/sub");
  const std::string table = folder + "/sub/T.DBF";
  const std::string index = folder + "/sub/T.IDX";
  // A table of header length 12, record length 2, count 1, three records.
  std::string head(12, '\0');
  head[4] = 1;
  head[8] = 12;
  head[10] = 2;
  const std::string table_bytes = head + "aabbcc";
  const std::string others[] = {folder + "/precious.txt", folder + "/precious.txt.new", folder + "/sub/evil.txt",
                                folder + "/sub/evil.txt.new"};
  put(table, table_bytes);
  put(index, "old index");
  put(index + ".new", "new index");
  for (const std::string& other : others) put(other, "other");
  put(commit_name(table), std::string(reinterpret_cast<const char*>(data), size));

  TableCommit commit;
  read_commit(commit_name(table), commit);
  finish_commit(table, {index}, false);
  if (get(table) != table_bytes || get(index) != "old index") std::abort();  // A reader acts on nothing.
  finish_commit(table, {index}, true);
  for (const std::string& other : others) {
    if (get(other) != "other") std::abort();
  }
  struct stat st {};
  if (::stat(table.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != table_bytes.size()) std::abort();
  return 0;
}
