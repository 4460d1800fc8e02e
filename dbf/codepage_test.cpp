#include "dbf/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace tally {
namespace {

TEST(Codepage, NamesMarksAndCpgTextsFindTheirPage) {
  struct Case {
    const char* text;
    const char* by_name;  // nullptr: not found.
  };
  const Case cases[] = {
      {"cp437", "cp437"},        {"CP850", "cp850"},           {" cp852 ", "cp852"},
      {"865", "cp865"},          {"IBM866", "cp866"},          {"windows-1250", "cp1250"},
      {"Cp1251", "cp1251"},      {"1252", "cp1252"},           {"ANSI 1252", "cp1252"},
      {"ISO-8859-1", "iso-8859-1"}, {"latin1", "iso-8859-1"},  {"8859_1", "iso-8859-1"},
      {"UTF-8", "utf-8"},        {"utf8", "utf-8"},            {"UTF-8\r\n", "utf-8"},
      {"cp999", nullptr},        {"", nullptr},                {"cp", nullptr},
      {"klingon", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Codepage* page = Codepage::by_name(c.text);
    if (c.by_name == nullptr) {
      EXPECT_EQ(page, nullptr);
    } else {
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->name(), c.by_name);
    }
  }
  EXPECT_EQ(Codepage::by_cpg("UTF-8\nsecond line")->name(), "utf-8");

  // The marks read, and the mark each page writes.
  struct Mark {
    uint8_t mark;
    const char* page;
  };
  const Mark marks[] = {{0x01, "cp437"},  {0x02, "cp850"},  {0x03, "cp1252"}, {0x57, "cp1252"},
                        {0x64, "cp852"},  {0x65, "cp866"},  {0xC8, "cp1250"}, {0xC9, "cp1251"},
                        {0x6A, "cp737"},  {0x86, "cp737"},  {0xCB, "cp1253"}, {0xCA, "cp1254"},
                        {0x88, "cp857"},  {0xCC, "cp1257"}, {0x7D, "cp1255"}, {0x7E, "cp1256"},
                        {0x13, "cp932"},  {0x7B, "cp932"},  {0x4D, "cp936"},  {0x7A, "cp936"},
                        {0x79, "cp949"},  {0x78, "cp950"},  {0x04, "mac-roman"}, {0xF0, "utf-8"},
                        {0x00, nullptr},  {0x20, nullptr},  {0x69, nullptr}};
  for (const Mark& m : marks) {
    SCOPED_TRACE(static_cast<int>(m.mark));
    const Codepage* page = Codepage::by_mark(m.mark);
    if (m.page == nullptr) {
      EXPECT_EQ(page, nullptr);
    } else {
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->name(), m.page);
    }
  }
  for (const char* name : {"cp437", "cp850", "cp852", "cp865", "cp866", "cp1250", "cp1251", "cp1252", "cp737",
                           "cp857", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257", "cp932", "cp936", "cp949",
                           "cp950", "mac-roman"}) {
    SCOPED_TRACE(name);
    const Codepage* page = Codepage::by_name(name);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Codepage::by_mark(page->mark()), page) << "a written mark reads back as its page";
    EXPECT_TRUE(page->cpg_text().empty());
  }
  // A page no mark names gets a .cpg file.
  EXPECT_EQ(Codepage::by_name("cp862")->mark(), 0);
  EXPECT_EQ(Codepage::by_cpg(Codepage::by_name("cp862")->cpg_text()), Codepage::by_name("cp862"));
  EXPECT_EQ(Codepage::by_name("GBK"), Codepage::by_name("cp936"));
  EXPECT_EQ(Codepage::by_name("Big5"), Codepage::by_name("cp950"));
  EXPECT_EQ(Codepage::by_name("windows-1253"), Codepage::by_name("cp1253"));
  EXPECT_EQ(Codepage::utf8().mark(), 0);
  EXPECT_EQ(Codepage::utf8().cpg_text(), "UTF-8");
  EXPECT_EQ(Codepage::by_name("latin1")->cpg_text(), "ISO-8859-1");
  EXPECT_EQ(Codepage::fallback().name(), "cp1252");
}

TEST(Codepage, TextDecodesAndEncodesBack) {
  struct Case {
    const char* page;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"cp850", "M\x81ller \x9D", "M\xC3\xBCller \xC3\x98"},
      {"cp437", "\xE1\xB0", "\xC3\x9F\xE2\x96\x91"},
      {"cp1252", "\x80 \xE9 \x81", "\xE2\x82\xAC \xC3\xA9 \xC2\x81"},  // 0x81 is unassigned: U+0081.
      {"cp1251", "\xC6\xF3\xEA", "\xD0\x96\xD1\x83\xD0\xBA"},
      {"cp1250", "\x8A", "\xC5\xA0"},
      {"cp852", "\xAC", "\xC4\x8C"},
      {"cp866", "\x86", "\xD0\x96"},
      {"cp865", "\x9B", "\xC3\xB8"},
      {"iso-8859-1", "\xFC\x80", "\xC3\xBC\xC2\x80"},
      {"utf-8", "Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"cp1253", "\xC1\xE8", "\xCE\x91\xCE\xB8"},            // Greek Alpha, theta.
      {"cp737", "\x80", "\xCE\x91"},
      {"cp1254", "\xD0\xFE", "\xC4\x9E\xC5\x9F"},            // Turkish G breve, s cedilla.
      {"cp857", "\x9E", "\xC5\x9E"},
      {"cp1257", "\xC0\xE8", "\xC4\x84\xC4\x8D"},            // Baltic A ogonek, c caron.
      {"cp1255", "\xE0", "\xD7\x90"},                        // Hebrew alef.
      {"cp862", "\x80", "\xD7\x90"},
      {"cp1256", "\xC7", "\xD8\xA7"},                        // Arabic alef.
      {"cp936", "ab\xC4\xE3\xBA\xC3", "ab\xE4\xBD\xA0\xE5\xA5\xBD"},  // GBK ni hao.
      {"cp932", "\x82\xA0\xB1", "\xE3\x81\x82\xEF\xBD\xB1"},  // Hiragana a, half-width katakana a.
      {"cp949", "\xB0\xA1", "\xEA\xB0\x80"},                // Hangul ga.
      {"cp950", "\xA4\xA4", "\xE4\xB8\xAD"},                // Big5 zhong.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const Codepage& page = *Codepage::by_name(c.page);
    EXPECT_EQ(page.decode(c.bytes), c.text);
    std::string back;
    char32_t refused = 0;
    EXPECT_TRUE(page.encode(c.text, back, &refused));
    EXPECT_EQ(back, c.bytes);
  }
  // Every byte of every 8-bit page comes back as itself.
  for (const char* name : {"cp437", "cp850", "cp852", "cp865", "cp866", "cp1250", "cp1251", "cp1252", "latin1",
                           "cp737", "cp857", "cp860", "cp861", "cp862", "cp863", "cp864", "cp869", "cp874",
                           "cp1253", "cp1254", "cp1255", "cp1256", "cp1257", "cp1258", "mac-roman",
                           "mac-cyrillic", "mac-latin2", "mac-greek"}) {
    SCOPED_TRACE(name);
    const Codepage& page = *Codepage::by_name(name);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string back;
    EXPECT_TRUE(page.encode(page.decode(all), back, nullptr));
    EXPECT_EQ(back, all);
  }
  // Every pair of a double-byte page comes back as itself.
  for (const char* name : {"cp932", "cp936", "cp949", "cp950"}) {
    SCOPED_TRACE(name);
    const Codepage& page = *Codepage::by_name(name);
    int pairs = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
        const std::string text = page.decode(bytes);
        if (text.find("\xEF\xBF\xBD") != std::string::npos || text.size() < 3) continue;
        ++pairs;
        std::string back;
        ASSERT_TRUE(page.encode(text, back, nullptr));
        // A character with two pairs (the NEC and IBM rows of cp932) is
        // written as its first pair; it reads back as the same character.
        EXPECT_EQ(page.decode(back), text);
      }
    }
    EXPECT_GT(pairs, 7000);
  }
  // Bytes that are no UTF-8 in a utf-8 table show as U+FFFD.
  EXPECT_EQ(Codepage::utf8().decode("a\xFC" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Codepage, CharactersThePageLacksAreRefused) {
  struct Case {
    const char* page;
    std::string text;
    char32_t refused;
    std::string encoded_before;
  };
  const Case cases[] = {
      {"cp850", "ab\xE2\x82\xAC", 0x20AC, "ab"},       // No euro sign in cp850.
      {"cp1252", "\xD0\x96", 0x0416, ""},              // No Cyrillic in cp1252.
      {"latin1", "x\xC5\x92", 0x0152, "x"},            // No OE ligature in Latin-1.
      {"cp1252", "\xF0\x9F\x98\x80", 0x1F600, ""},     // Beyond the 16-bit plane.
      {"cp1252", "a\xFC", 0xFFFD, "a"},                // Not UTF-8 at all.
      {"utf-8", "a\xC3", 0xFFFD, "a"},                 // Cut sequence.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + std::string(" ") + c.text);
    std::string out;
    char32_t refused = 0;
    EXPECT_FALSE(Codepage::by_name(c.page)->encode(c.text, out, &refused));
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(out, c.encoded_before);
  }
}

// A field is cut to its length at a character's end: never between the two
// bytes of a double-byte character or inside a UTF-8 sequence, and a trail
// byte that looks like a lead byte is no character's start.
TEST(Codepage, FieldsAreNeverCutInsideACharacter) {
  struct Case {
    const char* page;
    std::string bytes;
    std::size_t keep;
    std::size_t fit;
  };
  const Case cases[] = {
      {"cp936", "a\xC4\xE3\xBA\xC3", 4, 3},   // a + one character; the second would be cut.
      {"cp936", "a\xC4\xE3\xBA\xC3", 5, 5},
      {"cp950", "\xA4\xA4\xA4\xA4", 3, 2},
      {"cp932", "\x82\xA0\xB1\x82", 3, 3},    // Half-width katakana is one byte.
      {"cp932", "\x95\x5C\x82\xA0", 1, 0},    // 0x5C is a trail byte here, not a backslash.
      {"utf-8", "\xC3\xBC\xC3\xBC", 3, 2},
      {"cp1252", "\xFC\xFC", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + std::string(" ") + std::to_string(c.keep));
    EXPECT_EQ(Codepage::by_name(c.page)->fit(c.bytes, c.keep), c.fit);
  }
}

}  // namespace
}  // namespace tally
