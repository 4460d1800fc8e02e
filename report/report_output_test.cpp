#include "report/report_output.h"

#include <string>

#include <gtest/gtest.h>

#include "support/file_handle.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;

// What a text-mode file holds for `text`: each line end as CR LF.
std::string dos(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The output collects text in a buffer of its own; the bytes that reach the
// file must be the same whatever the sizes of the pieces, wherever a line
// end falls against the buffer's edge, and with pieces larger than the
// buffer.
TEST(ReportOutput, BytesAndColumnDoNotDependOnHowTheTextIsCut) {
  std::string line = std::string(97, 'x') + "\n";  // 98 characters: no divisor of the buffer size.
  std::string many_lines;
  for (int i = 0; i < 2000; ++i) many_lines += line;
  struct Case {
    const char* name;
    std::string text;
    std::size_t piece;  // Written in pieces of this many characters.
  } cases[] = {
      {"short pieces across the buffer's edge", many_lines, 7},
      {"one piece larger than the buffer", many_lines, many_lines.size()},
      {"pieces of almost half the buffer", many_lines, 32767},
      {"only line ends", std::string(70000, '\n'), 1000},
      {"no line end at all", std::string(200000, 'y'), 65536},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle file;
    ASSERT_TRUE(file.open(dir.file("out.txt"), "w"));
    ReportOutput output(file);
    for (std::size_t at = 0; at < c.text.size(); at += c.piece) {
      ASSERT_TRUE(output.write(std::string_view(c.text).substr(at, c.piece)));
    }
    EXPECT_EQ(output.column(), 1 + static_cast<int64_t>(c.text.size()));
    ASSERT_TRUE(output.finish());
    file.close();
    EXPECT_EQ(testing::read_file(dir.file("out.txt")), dos(c.text));
  }
}

// A field's NUL fill printed by a report reaches the file as blanks, and
// the column counts them.
TEST(ReportOutput, NulBytesAreWrittenAsBlanks) {
  TempDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open(dir.file("out.txt"), "w"));
  ReportOutput output(file);
  ASSERT_TRUE(output.write(std::string("ab\0\0c", 5)));
  EXPECT_EQ(output.column(), 6);
  ASSERT_TRUE(output.finish());
  file.close();
  EXPECT_EQ(testing::read_file(dir.file("out.txt")), "ab  c");
}

TEST(ReportOutput, TabsAndNewLinesPastTheBuffer) {
  TempDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open(dir.file("out.txt"), "w"));
  ReportOutput output(file);
  ASSERT_TRUE(output.write("a"));
  ASSERT_TRUE(output.tab_to(30000));
  EXPECT_EQ(output.column(), 30000);
  ASSERT_TRUE(output.new_lines(20000));
  EXPECT_EQ(output.column(), 1);
  ASSERT_TRUE(output.tab_to(3));
  ASSERT_TRUE(output.write("b"));
  ASSERT_TRUE(output.finish());
  file.close();
  EXPECT_EQ(testing::read_file(dir.file("out.txt")),
            "a" + std::string(29998, ' ') + dos(std::string(20000, '\n')) + "  b");
}

TEST(ReportOutput, ByteModeFilesGetTheLineEndsAsWritten) {
  TempDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open(dir.file("out.bin"), "wb"));
  ReportOutput output(file);
  ASSERT_TRUE(output.write("a\nb"));
  ASSERT_TRUE(output.new_lines(1));
  ASSERT_TRUE(output.finish());
  file.close();
  EXPECT_EQ(testing::read_file(dir.file("out.bin")), "a\nb\n");
}

}  // namespace
}  // namespace tally
