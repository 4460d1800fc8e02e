/*
 * Checks FileHandle against real files in a temporary folder. Output is compared with the raw
 * bytes on disk and input is prepared as raw bytes, so the writing and reading rules are tested
 * apart. Reads of whole files go through all_lines, whose buffer size decides where a long line is
 * cut.
 */
#include "support/file_handle.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gathers pieces until read_line answers nullptr, which a read error gives as well as the end of
// the file. Each piece is copied up to its first NUL.
std::vector<std::string> all_lines(FileHandle& f, int size) {
  std::vector<std::string> out;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  while (f.read_line(buffer.data(), size) != nullptr) out.emplace_back(buffer.data());
  return out;
}

TEST(FileHandleTest, TextModeWritesCrLf) {
  TempDir dir;
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("out.txt"), "w"));
  // "A=1\n" counts as 4 characters: the CR added on the way to the disk is not in the answer.
  EXPECT_EQ(f.print("%s=%d\n", "A", 1), 4);
  EXPECT_TRUE(f.write_text("two\nthree"));
  // Closing first brings buffered output to the disk, where read_file can see it.
  f.close();
  EXPECT_EQ(read_file(dir.file("out.txt")), "A=1\r\ntwo\r\nthree");

  // The same handle goes from text to byte mode, so the text flag must not outlive the first open.
  ASSERT_TRUE(f.open(dir.file("bytes.bin"), "wb"));
  f.print("x\n");
  f.close();
  EXPECT_EQ(read_file(dir.file("bytes.bin")), "x\n");
}

TEST(FileHandleTest, TextModeReadsDosLinesAndStopsAtCtrlZ) {
  // In the last case the literal is split after \x1a because 'e' is a hex digit and would
  // otherwise join the escape.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"crlf", "one\r\ntwo\r\n", {"one\n", "two\n"}},
      {"lone lf", "one\ntwo", {"one\n", "two"}},
      {"lone cr stays", "a\rb\r\n", {"a\rb\n"}},
      {"cr at end of file", "a\r", {"a\r"}},
      {"ctrl-z ends the file", "one\r\n\x1atwo\r\n", {"one\n"}},
      {"ctrl-z inside a line", "on\x1a" "e\r\n", {"on"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("in.txt"), c.bytes);
    FileHandle f;
    ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
    EXPECT_EQ(all_lines(f, 100), c.lines);
  }
}

TEST(FileHandleTest, LongLinesComeInPieces) {
  TempDir dir;
  write_file(dir.file("in.txt"), std::string(300, 'a') + "\r\n");
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
  // A buffer of 240 holds 239 characters and the NUL, so 300 come as 239 + 61, the last piece with
  // its '\n'.
  std::vector<std::string> lines = all_lines(f, 240);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(239, 'a'));
  EXPECT_EQ(lines[1], std::string(61, 'a') + "\n");

  ASSERT_TRUE(f.open(dir.file("in.txt"), "r"));
  std::string line;
  // Here the limit counts characters alone, with no place taken by a NUL: 100 means 100.
  ASSERT_TRUE(f.read_line(line, 100));
  EXPECT_EQ(line, std::string(100, 'a'));
}

TEST(FileHandleTest, ByteModeKeepsEveryByte) {
  TempDir dir;
  write_file(dir.file("in.bin"), "a\r\n\x1a" "b");
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("in.bin"), "rb"));
  EXPECT_THAT(all_lines(f, 100), ElementsAre("a\r\n", "\x1a" "b"));
}

TEST(FileHandleTest, FailedOpenReportsAndClosesTheHandle) {
  TempDir dir;
  write_file(dir.file("first.txt"), "x");
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("first.txt"), "r"));
  std::string missing = dir.file("missing.txt");
  // The handle still holds first.txt; open closes that before trying the new name, so a failure
  // leaves nothing open.
  EXPECT_FALSE(f.open(missing, "r"));
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.file_name(), "");
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + missing + "\n"));
  EXPECT_EQ(last_code(), 2);
}

TEST(FileHandleTest, DestructionClosesTheFile) {
  TempDir dir;
  {
    // The inner scope ends the handle before the file is read back.
    FileHandle f;
    ASSERT_TRUE(f.open(dir.file("out.txt"), "w"));
    f.print("kept\n");
  }
  EXPECT_EQ(read_file(dir.file("out.txt")), "kept\r\n");
}

}  // namespace
}  // namespace tally
