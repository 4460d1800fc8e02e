#include "gui/wx_text.h"

#include <gtest/gtest.h>

namespace tally::wx {
namespace {

// What a record's bytes look like in an entry box and what comes back.
TEST(ShownText, UnchangedTextGivesBackItsBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool latin1;
  };
  const Case cases[] = {
      {"ascii", "SMITH      ", false},
      {"utf8", "M\xC3\xBCller", false},
      {"latin1 letter", "M\xFCller", true},
      {"cp437 box bytes", "\xC9\xCD\xBB", true},
      {"cut utf8 sequence", "Caf\xC3", true},
      {"overlong slash", "\xC0\xAF", true},
      {"surrogate", "\xED\xA0\x80", true},
      {"nul filled", std::string("\0\0\0", 3), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShownText shown(c.bytes);
    EXPECT_EQ(shown.latin1(), c.latin1);
    EXPECT_EQ(shown.bytes_for(shown.text()), c.bytes);
  }
}

TEST(ShownText, LatinOneShowsOneCharacterPerByte) {
  const ShownText shown("M\xFCller");
  ASSERT_EQ(shown.text().length(), 6u);
  EXPECT_EQ(shown.text()[1].GetValue(), 0xFCu);
}

// A widget that dropped part of the text (a GTK entry ends at a NUL): if
// the user changes nothing, the file keeps its bytes.
TEST(ShownText, TextAsTheWidgetHeldItKeepsTheBytes) {
  const std::string bytes("AB\0\0", 4);
  const ShownText shown(bytes);
  EXPECT_EQ(shown.bytes_for("AB", "AB"), bytes);
  EXPECT_EQ(shown.bytes_for("ABC", "AB"), "ABC");
}

TEST(ShownText, EditedTextIsEncodedAsItWasDecoded) {
  struct Case {
    const char* name;
    std::string loaded;
    wxString typed;
    std::string expected;
  };
  const Case cases[] = {
      {"utf8 stays utf8", "Cafe", wxString::FromUTF8("Caf\xC3\xA9"), "Caf\xC3\xA9"},
      {"latin1 stays latin1", "Caf\xE9 ", wxString::FromUTF8("Caf\xC3\xA9!"), "Caf\xE9!"},
      {"beyond latin1 is a question mark", "\xE9", wxString::FromUTF8("\xE2\x82\xAC\xC3\xA9"),
       "?\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.loaded).bytes_for(c.typed), c.expected);
  }
}

// Message boxes cut long messages: never in the middle of a character of
// a UTF-8 text, byte-wise in any other.
TEST(CutText, KeepsAtMostTheLimitAndWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "abc", 5, "abc"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"ascii", std::string(300, 'x'), 199, std::string(199, 'x')},
      {"two-byte letter cut in two", "abcd\xC3\xA9", 5, "abcd"},
      {"two-byte letter whole", "abc\xC3\xA9z", 5, "abc\xC3\xA9"},
      {"euro sign cut after one byte", "ab\xE2\x82\xAC", 3, "ab"},
      {"euro sign cut after two bytes", "ab\xE2\x82\xAC", 4, "ab"},
      {"latin1 cut byte-wise", "abcd\xE9\xE9", 5, "abcd\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_text(c.text, c.limit), c.expected);
  }
}

TEST(ToWx, NeverShowsNothingForBytes) {
  EXPECT_EQ(to_wx("\xFF\xFE").length(), 2u);
  EXPECT_EQ(from_wx(to_wx("Gr\xC3\xBC\xC3\x9F")), "Gr\xC3\xBC\xC3\x9F");
}

}  // namespace
}  // namespace tally::wx
