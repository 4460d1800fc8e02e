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
                        {0x00, nullptr},  {0x20, nullptr},  {0x7B, nullptr}};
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
  for (const char* name : {"cp437", "cp850", "cp852", "cp865", "cp866", "cp1250", "cp1251", "cp1252"}) {
    SCOPED_TRACE(name);
    const Codepage* page = Codepage::by_name(name);
    EXPECT_EQ(Codepage::by_mark(page->mark()), page) << "a written mark reads back as its page";
    EXPECT_TRUE(page->cpg_text().empty());
  }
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
  for (const char* name : {"cp437", "cp850", "cp852", "cp865", "cp866", "cp1250", "cp1251", "cp1252", "latin1"}) {
    SCOPED_TRACE(name);
    const Codepage& page = *Codepage::by_name(name);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string back;
    EXPECT_TRUE(page.encode(page.decode(all), back, nullptr));
    EXPECT_EQ(back, all);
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

}  // namespace
}  // namespace tally
