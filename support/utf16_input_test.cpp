#include "support/utf16_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace tally {
namespace {

// What reading `bytes` through a Utf16Input gives, read from a pipe (which
// cannot seek back over the bytes looked at), its problem and whether the
// stream ended in an error.
struct Read {
  std::string text;
  std::string problem;
  bool error;
};

Read read_through(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Written a byte at a time, so that a unit or a surrogate pair falls
  // across the pipe's reads.
  std::thread writer([&] {
    for (char c : bytes) EXPECT_EQ(::write(fds[1], &c, 1), 1);
    ::close(fds[1]);
  });
  std::FILE* f = ::fdopen(fds[0], "rb");
  Read r;
  {
    Utf16Input input(f);
    for (int c = std::getc(input.stream()); c != EOF; c = std::getc(input.stream())) r.text += static_cast<char>(c);
    r.problem = input.problem();
    r.error = std::ferror(input.stream()) != 0;
  }
  writer.join();
  std::fclose(f);
  return r;
}

TEST(Utf16Input, DecodesEitherByteOrderAndLeavesOtherTextAsItIs) {
  const std::string bom8 = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::string problem;
  } cases[] = {
      {"little-endian, a pair and a line end", std::string("\xFF\xFE" "A\0\xFC\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0", 16),
       bom8 + "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\r\n", ""},
      {"big-endian", std::string("\xFE\xFF\0A\0\xFC", 6), bom8 + "A\xC3\xBC", ""},
      {"only the mark", "\xFF\xFE", bom8, ""},
      {"UTF-8 with its mark, untouched", bom8 + "M\xC3\xBCller\n", bom8 + "M\xC3\xBCller\n", ""},
      {"one-byte text, untouched", "\xFF\xFF\xFE", "\xFF\xFF\xFE", ""},
      {"a single byte", "\xFF", "\xFF", ""},
      {"nothing", "", "", ""},
      {"a low surrogate alone", std::string("\xFF\xFE" "A\0\x00\xDC" "B\0", 8), bom8 + "A",
       "a surrogate without its pair"},
      {"a high surrogate before a letter", std::string("\xFF\xFE\x3D\xD8" "B\0", 6), bom8,
       "a surrogate without its pair"},
      {"a high surrogate at the end", std::string("\xFF\xFE" "A\0\x3D\xD8", 6), bom8 + "A",
       "a surrogate without its pair"},
      {"an odd byte at the end", std::string("\xFF\xFE" "A\0B", 5), bom8 + "A",
       "it ends in the middle of a character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_through(c.in);
    EXPECT_EQ(r.text, c.out);
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_EQ(r.error, !c.problem.empty());
  }
}

// Longer than one piece of the decoder's input, so that pieces join.
TEST(Utf16Input, ReadsALongTextWhole) {
  std::string in = "\xFF\xFE", expected = "\xEF\xBB\xBF";
  for (int i = 0; i < 100000; ++i) {
    const char16_t u = i % 3 == 0 ? u'\u00E9' : static_cast<char16_t>('a' + i % 26);
    in += static_cast<char>(u & 0xFF);
    in += static_cast<char>(u >> 8);
    expected += u == u'\u00E9' ? std::string("\xC3\xA9") : std::string(1, static_cast<char>(u));
  }
  const Read r = read_through(in);
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(r.problem, "");
}

}  // namespace
}  // namespace tally
