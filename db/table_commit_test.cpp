/*
 * Drives the commit file that lets a half-done table import be finished later: a new record count
 * and a list of renames, closed by a hash. Small table, index and commit files are set up in a
 * temporary folder, then finish_commit is called and both its outcome and the bytes left on disk
 * are compared. Its last argument decides whether it may change files or just report. One test
 * looks at the stored names instead, and the last one builds commit files byte by byte to get
 * names in that write_commit would not store.
 */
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
  // Just the low byte of each field is set, so count has to stay below 256. table_bytes(1, 3)
  // gives 12 + 3 * 2 = 18 bytes whose header counts a single record.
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
  // The commit file holds bare names, so getting the full paths back shows that read_commit puts
  // the table's folder in front again.
  EXPECT_EQ(read.renames, commit.renames);

  // A command that only reads leaves it all as it is.
  EXPECT_EQ(finish_commit(table, {index}, false), CommitOutcome::kWaiting);
  EXPECT_EQ(read_file(table), table_bytes(1, 3));
  EXPECT_EQ(read_file(index), "old index");

  // Finishing uses up the commit file, so the read-only call has to come before this one, and a
  // repeated call finds no commit and answers kNone.
  EXPECT_EQ(finish_commit(table, {index}, true), CommitOutcome::kFinished);
  EXPECT_EQ(read_file(table), table_bytes(3, 3));
  EXPECT_EQ(read_file(index), "new index");
  EXPECT_FALSE(std::filesystem::exists(commit_name(table)));
  EXPECT_EQ(finish_commit(table, {index}, true), CommitOutcome::kNone) << "nothing left to do";
}

TEST(TableCommit, AnIncompleteOrAbandonedCommitChangesNothing) {
  TempDir dir;
  const std::string table = dir.file("T.DBF");
  const std::string index = dir.file("T.IDX");
  TableCommit commit;
  commit.count = 3;
  commit.renames = {{index + ".new", index}};
  ASSERT_TRUE(write_commit(commit_name(table), commit));
  // One valid commit serves as the source of the cases. Offset 5 lies in the count, right after
  // the four-byte "TCMT": an "x" there turns 3 into 30723, and the closing hash no longer fits.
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
    // In the undone case the file is 12 + 2 = 14 bytes long, while the commit's count of 3 would
    // need 18.
    write_file(table, table_bytes(1, c.records));
    write_file(index, "old index");
    write_file(index + ".new", "new index");
    write_file(commit_name(table), c.commit_bytes);
    EXPECT_NE(finish_commit(table, {index}, true), CommitOutcome::kFailed);
    EXPECT_EQ(read_file(table), table_bytes(1, c.records));
    EXPECT_EQ(read_file(index), "old index");
    EXPECT_FALSE(std::filesystem::exists(commit_name(table)));
  }
}

TEST(TableCommit, TheNamesAreTheTableFolderOwnWhateverTheWorkingFolder) {
  TempDir dir;
  const std::string table = dir.file("T.DBF");
  const std::string index = dir.file("T.IDX");
  TableCommit commit;
  commit.renames = {{index + ".new", index}};
  ASSERT_TRUE(write_commit(commit_name(table), commit));
  // Written as names alone, so that a program started in another folder
  // finds the same files.
  const std::string bytes = read_file(commit_name(table));
  // Both checks are needed: the first would also pass with a full path stored, the second with an
  // empty file.
  EXPECT_NE(bytes.find("T.IDX.new"), std::string::npos);
  EXPECT_EQ(bytes.find(dir.path().string()), std::string::npos);
}

// A complete commit file that names anything but NAME.new -> NAME for the
// table's own files is obeyed in nothing, and stays for the user.
TEST(TableCommit, ACommitNamingOtherFilesIsRefusedAndLeftAlone) {
  TempDir dir;
  // The table lives one folder down so that "../precious.txt" leads to a real file outside the
  // table's folder.
  std::filesystem::create_directory(dir.file("sub"));
  const std::string table = dir.file("sub/T.DBF");
  const std::string index = dir.file("sub/T.IDX");
  const std::string precious = dir.file("precious.txt");
  const std::string evil = dir.file("sub/evil.txt");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> renames;
    uint32_t count;
  } cases[] = {
      {"a file of the folder that is not the table's", {{"evil.txt", "precious.txt"}}, kNoCount},
      {"an absolute path", {{evil, precious}}, kNoCount},
      {"a path up and out", {{"../precious.txt.new", "../precious.txt"}}, kNoCount},
      {"an own file's name through another folder", {{"../T.IDX.new", "../T.IDX"}}, kNoCount},
      {"an own file from a name not its .new", {{"evil.txt", "T.IDX"}}, kNoCount},
      {"a good rename beside a bad one", {{"T.IDX.new", "T.IDX"}, {"evil.txt", "precious.txt"}}, 3},
      {"a count below the header's", {{"T.IDX.new", "T.IDX"}}, 0},
      {"the new file a link", {{"T.DBF.new", "T.DBF"}}, kNoCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(table, table_bytes(1, 3));
    write_file(index, "old index");
    write_file(index + ".new", "new index");
    write_file(precious, "precious");
    // Gives the up-and-out rename a source that exists: if it were obeyed, precious.txt would read
    // "evil".
    write_file(precious + ".new", "evil");
    write_file(evil, "evil");
    // Removes a link itself, not the file it leads to, so T.DBF.new exists in the link case alone.
    std::filesystem::remove(table + ".new");
    if (std::string(c.name) == "the new file a link") std::filesystem::create_symlink(precious, table + ".new");
    // Written by hand: write_commit would shorten the names.
    std::string bytes = "TCMT";
    // Low byte first: 3 is stored as 03 00 00 00.
    auto word = [&bytes](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    // A two-byte length, low byte first, then the letters: "T.IDX" is 05 00 and five characters.
    auto name = [&bytes](const std::string& n) {
      bytes += static_cast<char>(n.size());
      bytes += static_cast<char>(n.size() >> 8);
      bytes += n;
    };
    word(c.count);
    word(static_cast<uint32_t>(c.renames.size()));
    for (const auto& [from, to] : c.renames) {
      name(from);
      name(to);
    }
    // 32-bit FNV-1a over everything so far, taken before it is appended. It has to be right: a
    // commit with a wrong hash counts as incomplete and is removed, so the refusal would never be
    // reached.
    uint32_t h = 2166136261u;
    for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
    word(h);
    write_file(commit_name(table), bytes);

    EXPECT_EQ(finish_commit(table, {index}, false), CommitOutcome::kRefused);
    EXPECT_EQ(finish_commit(table, {index}, true), CommitOutcome::kRefused);
    EXPECT_EQ(read_file(table), table_bytes(1, 3));
    EXPECT_EQ(read_file(index), "old index");
    // Still there even where this rename was a good one beside a bad one, so the whole list has to
    // be judged before the first rename is made.
    EXPECT_EQ(read_file(index + ".new"), "new index");
    EXPECT_EQ(read_file(precious), "precious");
    EXPECT_EQ(read_file(evil), "evil");
    EXPECT_EQ(read_file(commit_name(table)), bytes) << "left for the user";
  }
}

}  // namespace
}  // namespace tally
