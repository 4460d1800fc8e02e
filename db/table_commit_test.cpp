#include "db/table_commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/testing.h"

namespace tally {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A table of a 4-byte header count at offset 4, header length 12, record
// length 2, holding `records` records after its header.
std::string table_bytes(uint32_t count, int records) {
  std::string b(12, '\0');
  b[4] = static_cast<char>(count);
  b[8] = 12;
  b[10] = 2;
  return b + std::string(2 * records, 'r');
}

TEST(TableCommit, ALoadFinishesWhatAKilledImportLeftHalfDone) {
  TempDir dir;
  const std::string table = dir.file("T.DBF");
  const std::string index = dir.file("T.IDX");
  write_file(table, table_bytes(1, 3));  // Two records past the count.
  write_file(index, "old index");
  write_file(index + ".new", "new index");
  TableCommit commit;
  commit.count = 3;
  commit.renames = {{index + ".new", index}};
  ASSERT_TRUE(write_commit(commit_name(table), commit));
  TableCommit read;
  ASSERT_TRUE(read_commit(commit_name(table), read));
  EXPECT_EQ(read.count, 3u);
  EXPECT_EQ(read.renames, commit.renames);

  EXPECT_TRUE(finish_commit(table));
  EXPECT_EQ(read_file(table), table_bytes(3, 3));
  EXPECT_EQ(read_file(index), "new index");
  EXPECT_FALSE(std::filesystem::exists(commit_name(table)));
  EXPECT_TRUE(finish_commit(table)) << "nothing left to do";
}

TEST(TableCommit, AnIncompleteOrAbandonedCommitChangesNothing) {
  TempDir dir;
  const std::string table = dir.file("T.DBF");
  const std::string index = dir.file("T.IDX");
  TableCommit commit;
  commit.count = 3;
  commit.renames = {{index + ".new", index}};
  ASSERT_TRUE(write_commit(commit_name(table), commit));
  const std::string whole = read_file(commit_name(table));
  struct Case {
    const char* name;
    std::string commit_bytes;
    int records;  // In the table file.
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() - 3), 3},
      {"a byte changed", std::string(whole).replace(5, 1, "x"), 3},
      {"the import was undone: the table lacks the records", whole, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(table, table_bytes(1, c.records));
    write_file(index, "old index");
    write_file(index + ".new", "new index");
    write_file(commit_name(table), c.commit_bytes);
    EXPECT_TRUE(finish_commit(table));
    EXPECT_EQ(read_file(table), table_bytes(1, c.records));
    EXPECT_EQ(read_file(index), "old index");
    EXPECT_FALSE(std::filesystem::exists(commit_name(table)));
  }
}

}  // namespace
}  // namespace tally
