/*
 * Checks how a report's output is split into pages and how it is copied under a new name. The
 * texts of the first test go two ways: through a file, where ReportPages::open finds the page
 * starts and page reads the lines back, and through memory, with find_report_pages and
 * report_page_lines. Both ways must give the same lines. A text of over 1 MiB then tests the
 * reading in pieces, and the last tests take a file that cannot be opened and a copy that the
 * OutputGuard refuses.
 */
#include "report/report_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::message_texts;
using testing::TempDir;
using testing::write_file;

using Pages = std::vector<std::vector<std::string>>;

// The pages of `text` as ReportPages reads them from a file.
Pages pages_of(const std::string& text, int page_lines) {
  TempDir dir;
  write_file(dir.file("out.txt"), text);
  ReportPages pages;
  // EXPECT and not ASSERT, because a failing ASSERT does a bare return, which does not compile in
  // a function that returns a value.
  EXPECT_TRUE(pages.open(dir.file("out.txt"), page_lines));
  Pages all;
  for (std::size_t k = 0; k < pages.count(); ++k) {
    std::vector<std::string> lines;
    EXPECT_TRUE(pages.page(k, lines));
    all.push_back(lines);
  }
  return all;
}

TEST(ReportPages, FormFeedsAndFullPagesEndPages) {
  struct Case {
    const char* name;
    std::string text;
    int page_lines;
    Pages pages;
  };
  const Case cases[] = {
      {"no text: one empty page", "", 66, {{}}},
      {"lines without a form feed", "a\r\nb\r\n", 66, {{"a", "b"}}},
      {"the last line without its line end", "a\r\nb", 66, {{"a", "b"}}},
      {"a lone LF ends a line too", "a\nb\n", 66, {{"a", "b"}}},
      {"blank lines are lines", "\r\n\r\nx\r\n", 66, {{"", "", "x"}}},
      {"a form feed after a line end", "a\r\n\fb\r\n", 66, {{"a"}, {"b"}}},
      {"a form feed at the end makes no empty page", "a\r\n\f", 66, {{"a"}}},
      {"two form feeds: a blank sheet between", "a\r\n\f\fb\r\n", 66, {{"a"}, {}, {"b"}}},
      {"a form feed inside a line splits it", "ab\fcd\r\n", 66, {{"ab"}, {"cd"}}},
      {"a line end after a form feed is a blank first line", "a\f\r\nb\r\n", 66, {{"a"}, {"", "b"}}},
      {"the page's last line, then the next page", "1\r\n2\r\n3\r\n4\r\n5\r\n", 2, {{"1", "2"}, {"3", "4"}, {"5"}}},
      {"full pages exactly: no empty page after", "1\r\n2\r\n3\r\n4\r\n", 2, {{"1", "2"}, {"3", "4"}}},
      {"a form feed restarts the count", "1\r\n\f2\r\n3\r\n4\r\n", 2, {{"1"}, {"2", "3"}, {"4"}}},
      {"Ctrl-Z ends the text", "a\r\n\x1A" "b\r\n\fc", 66, {{"a"}}},
      {"bytes of the table's code page are kept", "M\xFCller\r\n", 66, {{"M\xFCller"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_of(c.text, c.page_lines), c.pages);
    // The same from the text in memory.
    std::uint64_t end = 0;
    const std::vector<std::uint64_t> starts = find_report_pages(c.text, c.page_lines, &end);
    ASSERT_EQ(starts.size(), c.pages.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // The last page stops at end, not at the size of the text: in the Ctrl-Z row end is 3, which
      // keeps b and c out.
      const std::uint64_t to = k + 1 < starts.size() ? starts[k + 1] : end;
      EXPECT_EQ(report_page_lines(std::string_view(c.text).substr(starts[k], to - starts[k])), c.pages[k]);
    }
  }
  EXPECT_THAT(message_texts(), ::testing::IsEmpty());
}

// A page of a long output is read from where the scan found it, pieces of
// the scan's reading included (a page across the 1 MiB pieces).
TEST(ReportPages, ALongOutputIsReadPageByPage) {
  std::string text;
  for (int n = 0; n < 30000; ++n) text += std::string(38, 'a' + n % 26) + std::to_string(n) + "\r\n";
  const Pages pages = pages_of(text, kReportPageLines);
  // Division rounded up: 454 full pages hold 29964 lines, and the 36 left over make the 455th
  // page.
  ASSERT_EQ(pages.size(), (30000 + 65) / 66);
  EXPECT_EQ(pages[0].size(), 66u);
  EXPECT_EQ(pages.back().size(), 30000u % 66);
  for (std::size_t k = 0; k < pages.size(); ++k)
    for (std::size_t i = 0; i < pages[k].size(); ++i) {
      const int n = static_cast<int>(k * 66 + i);
      ASSERT_EQ(pages[k][i], std::string(38, 'a' + n % 26) + std::to_string(n));
    }
}

TEST(ReportPages, AFileThatCannotBeReadIsReported) {
  ReportPages pages;
  EXPECT_FALSE(pages.open("/no/such/folder/out.txt"));
  EXPECT_EQ(pages.count(), 0u);
  EXPECT_THAT(message_texts(), ElementsAre(::testing::HasSubstr("/no/such/folder/out.txt")));
}

// "Save as": the output's bytes under the new name; never over a file in
// use, which stays as it was.
TEST(ReportPages, SaveAsCopiesTheOutputButNeverOverAFileInUse) {
  TempDir dir;
  const std::string output = dir.file("out.txt");
  const std::string bytes = "a\r\n\fM\xFCller\r\n";
  write_file(output, bytes);
  write_file(dir.file("T.DBF"), "the table");
  OutputGuard guard;
  guard.protect(dir.file("T.DBF"), "table");
  EXPECT_TRUE(save_report_copy(output, dir.file("copy.txt"), guard));
  EXPECT_EQ(testing::read_file(dir.file("copy.txt")), bytes);
  EXPECT_FALSE(save_report_copy(output, dir.file("T.DBF"), guard));
  EXPECT_EQ(testing::read_file(dir.file("T.DBF")), "the table");
  // One message for two calls: the copy that succeeds reports nothing. The text is put together
  // from the purpose and the label "table" given to protect.
  EXPECT_THAT(message_texts(), ElementsAre("Cannot save the report to " + dir.file("T.DBF") + ": that file is the table " +
                                           dir.file("T.DBF")));
}

}  // namespace
}  // namespace tally
