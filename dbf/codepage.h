// Code pages: how the bytes of a table's text fields stand for characters.
//
// The core keeps bytes. A Codepage is used only where text meets a person or
// a Unicode interface (the GUI's entry boxes and lists, the command line's
// arguments, CSV files): there a field's bytes are decoded to UTF-8, and
// UTF-8 typed or read is encoded back into the table's page. A character the
// page cannot hold is refused, never replaced.
//
// Pages known, with the language-driver mark a new table gets in header byte
// 29 (the mark most .dbf writers use) and the .cpg text written beside it
// when the page has no mark:
//
//   name          mark  .cpg         also found as
//   cp437         0x01               437, ibm437
//   cp850         0x02               850, ibm850
//   cp852         0x64               852, ibm852
//   cp865         0x66               865, ibm865
//   cp866         0x65               866, ibm866
//   cp1250        0xC8               1250, windows-1250
//   cp1251        0xC9               1251, windows-1251
//   cp1252        0x03               1252, windows-1252, ansi 1252
//   iso-8859-1    0     ISO-8859-1   latin1, latin-1, iso8859-1, 8859_1, 88591
//   utf-8         0     UTF-8        utf8 (read also from mark 0xF0, python3-dbf's)
//   cp737 (Greek DOS) 0x6A, cp857 (Turkish DOS) 0x6B, cp860 0x24, cp861 0x67,
//   cp862 (Hebrew DOS) .cpg 862, cp863 0x1C, cp864 (Arabic DOS) .cpg 864,
//   cp869 .cpg 869, cp874 (Thai) 0x7C, cp1253 (Greek) 0xCB, cp1254 (Turkish)
//   0xCA, cp1255 (Hebrew) 0x7D, cp1256 (Arabic) 0x7E, cp1257 (Baltic) 0xCC,
//   cp1258 .cpg 1258, mac-roman 0x04, mac-cyrillic 0x96, mac-latin2 0x97,
//   mac-greek 0x98;
//   double-byte: cp932 (Japanese, shift_jis) 0x7B, cp936 (Chinese, gbk)
//   0x7A, cp949 (Korean) 0x79, cp950 (Chinese, big5) 0x78.
//
// Reading, a table's mark may also be any of the other marks that stand for
// these pages (0x09 and 0x0B for cp437, 0x57 and 0x58 for cp1252, 0x13 for
// cp932, 0x4D for cp936, ...; see by_mark). A mark of a page not known here
// (0x68 Kamenicky, 0x69 Mazovia) is treated as no mark.
//
// The 8-bit pages decode every byte: a byte a page leaves unassigned stands
// for the code point of the same number, as in Latin-1 (or a private-use one
// when the page gives that code point to another byte), and encodes back to
// itself. In a utf-8 table a byte that is not part of a valid sequence
// decodes as U+FFFD, and so does a byte of a double-byte page that is
// neither a character alone nor the start of a pair. A field is never cut
// inside a character (fit).
#ifndef TALLY_DBF_CODEPAGE_H_
#define TALLY_DBF_CODEPAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tally {

class Codepage {
 public:
  enum class Kind { kEightBit, kLatin1, kUtf8, kDoubleByte };

  // The page called `name` (ASCII case and surrounding blanks ignored; the
  // names and aliases above), or nullptr.
  static const Codepage* by_name(std::string_view name);
  // The page header byte 29 stands for, or nullptr for 0 and unknown marks.
  static const Codepage* by_mark(uint8_t mark);
  // The page a .cpg file's text names (its first line; "UTF-8", "1252",
  // "CP850", "ISO-8859-1", ...), or nullptr.
  static const Codepage* by_cpg(std::string_view text);
  // cp1252: the page of a table that says nothing about its text.
  static const Codepage& fallback();
  static const Codepage& utf8();

  Codepage(const Codepage&) = delete;
  Codepage& operator=(const Codepage&) = delete;

  // The canonical name, lower case ("cp850", "utf-8").
  std::string_view name() const { return name_; }
  // The mark a new table of this page gets in header byte 29; 0 for none.
  uint8_t mark() const { return mark_; }
  // What a .cpg file beside a new table says; empty when the mark says it.
  std::string_view cpg_text() const { return cpg_; }
  bool is_utf8() const { return kind_ == Kind::kUtf8; }
  Kind kind() const { return kind_; }
  // The longest start of `bytes` no longer than `keep` that ends on a
  // character's end: a field is never cut inside a UTF-8 sequence or a
  // double-byte character.
  std::size_t fit(std::string_view bytes, std::size_t keep) const;

  // Appends `bytes` decoded as UTF-8 to `out`.
  void decode(std::string_view bytes, std::string& out) const;
  std::string decode(std::string_view bytes) const;
  // Appends the UTF-8 `text` in this page's bytes to `out`. False at the
  // first character the page cannot hold, whose code point goes to
  // *refused; a text that is not valid UTF-8 is refused with U+FFFD. `out`
  // then holds what was encoded before it.
  bool encode(std::string_view text, std::string& out, char32_t* refused) const;

  // Pages are the constants of codepage.cpp; nothing else makes one.
  Codepage(std::string_view name, Kind kind, const char16_t* upper, uint8_t mark, std::string_view cpg,
           const char16_t* pairs = nullptr);
  // The tables, for codepage.cpp.
  const char16_t* upper() const { return upper_; }
  const char16_t* pairs() const { return pairs_; }

 private:
  // The character of a double-byte pair, or 0.
  char16_t pair(unsigned char lead, unsigned char trail) const;

  std::string_view name_;
  Kind kind_;
  const char16_t* upper_;  // Bytes 0x80-0xFF of an 8-bit page (alone, for a double-byte one).
  const char16_t* pairs_;  // Double-byte pages: lead 0x81-0xFE x trail 0x40-0xFE.
  uint8_t mark_;
  std::string_view cpg_;
};

// Decodes one UTF-8 character at the start of `text`: its code point and
// length, or false for an invalid, overlong or cut sequence.
bool next_utf8(std::string_view text, char32_t& code, std::size_t& length);
// Appends the UTF-8 form of `code` to `out`.
void append_utf8(char32_t code, std::string& out);
// Does `text` hold only complete, shortest-form UTF-8 sequences?
bool is_valid_utf8(std::string_view text);

}  // namespace tally

#endif  // TALLY_DBF_CODEPAGE_H_
