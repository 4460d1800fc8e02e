/*
 * Converts text between the character sets of .dbf tables and UTF-8, and finds a set by name, by
 * header mark or by the text of a .cpg file. The lookups return a pointer into kPages, or null
 * when nothing fits; by_cpg goes through by_name, and both names and marks end in exact. decode
 * and encode branch on the page's kind. For the table-driven kinds they use derived tables, built
 * on first use and picked by the object's position in kPages, so both must be called on an element
 * of that array and not on a copy.
 */
#include "dbf/codepage.h"

#include <algorithm>
#include <iterator>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tally {

namespace {

#include "dbf/codepage_tables.inc"

// decode writes this for bytes that stand for no character; encode reports it as the refused
// character when its input is malformed UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

#include "dbf/codepage_dbcs.inc"

// Row order matters, because pages are also addressed by index; new rows belong at the end. A
// non-zero mark has to lead back to the same page in kMarks, as each one here does. Rows with mark
// 0 name the page through the cpg argument.
const Codepage kPages[] = {
    {"cp437", Codepage::Kind::kEightBit, kCp437, 0x01, ""},
    {"cp850", Codepage::Kind::kEightBit, kCp850, 0x02, ""},
    {"cp852", Codepage::Kind::kEightBit, kCp852, 0x64, ""},
    {"cp865", Codepage::Kind::kEightBit, kCp865, 0x66, ""},
    {"cp866", Codepage::Kind::kEightBit, kCp866, 0x65, ""},
    {"cp1250", Codepage::Kind::kEightBit, kCp1250, 0xC8, ""},
    {"cp1251", Codepage::Kind::kEightBit, kCp1251, 0xC9, ""},
    {"cp1252", Codepage::Kind::kEightBit, kCp1252, 0x03, ""},
    {"iso-8859-1", Codepage::Kind::kLatin1, nullptr, 0, "ISO-8859-1"},
    {"utf-8", Codepage::Kind::kUtf8, nullptr, 0, "UTF-8"},
    {"cp737", Codepage::Kind::kEightBit, kCp737, 0x6A, ""},
    {"cp857", Codepage::Kind::kEightBit, kCp857, 0x6B, ""},
    {"cp860", Codepage::Kind::kEightBit, kCp860, 0x24, ""},
    {"cp861", Codepage::Kind::kEightBit, kCp861, 0x67, ""},
    {"cp862", Codepage::Kind::kEightBit, kCp862, 0, "862"},
    {"cp863", Codepage::Kind::kEightBit, kCp863, 0x1C, ""},
    {"cp864", Codepage::Kind::kEightBit, kCp864, 0, "864"},
    {"cp869", Codepage::Kind::kEightBit, kCp869, 0, "869"},
    {"cp874", Codepage::Kind::kEightBit, kCp874, 0x7C, ""},
    {"cp1253", Codepage::Kind::kEightBit, kCp1253, 0xCB, ""},
    {"cp1254", Codepage::Kind::kEightBit, kCp1254, 0xCA, ""},
    {"cp1255", Codepage::Kind::kEightBit, kCp1255, 0x7D, ""},
    {"cp1256", Codepage::Kind::kEightBit, kCp1256, 0x7E, ""},
    {"cp1257", Codepage::Kind::kEightBit, kCp1257, 0xCC, ""},
    {"cp1258", Codepage::Kind::kEightBit, kCp1258, 0, "1258"},
    {"mac-roman", Codepage::Kind::kEightBit, kMacRoman, 0x04, ""},
    {"mac-cyrillic", Codepage::Kind::kEightBit, kMacCyrillic, 0x96, ""},
    {"mac-latin2", Codepage::Kind::kEightBit, kMacLatin2, 0x97, ""},
    {"mac-greek", Codepage::Kind::kEightBit, kMacGreek, 0x98, ""},
    {"cp932", Codepage::Kind::kDoubleByte, kCp932Single, 0x7B, "", kCp932Pairs},
    {"cp936", Codepage::Kind::kDoubleByte, kCp936Single, 0x7A, "", kCp936Pairs},
    {"cp949", Codepage::Kind::kDoubleByte, kCp949Single, 0x79, "", kCp949Pairs},
    {"cp950", Codepage::Kind::kDoubleByte, kCp950Single, 0x78, "", kCp950Pairs},
};
constexpr std::size_t kPageCount = std::size(kPages);
// Positions in kPages counted from 0. A row inserted ahead of them would make fallback() and
// utf8() return a different page.
constexpr std::size_t kCp1252Index = 7;
constexpr std::size_t kUtf8Index = 9;

// The language-driver marks, as the usual tables of .dbf writers give them
// (several marks name one page for different collations). 0xF0 is the mark
// python3-dbf gives a UTF-8 table; 0x68 (Kamenicky) and 0x69 (Mazovia) name
// pages known here by no table, and are read as no mark.
struct Mark {
  uint8_t mark;
  // Has to be spelled as in kPages: exact finds it by plain comparison, and a misspelt name would
  // make the mark look unknown.
  const char* page;
};
constexpr Mark kMarks[] = {
    {0x01, "cp437"},  {0x02, "cp850"},  {0x03, "cp1252"}, {0x04, "mac-roman"}, {0x08, "cp865"},
    {0x09, "cp437"},  {0x0A, "cp850"},  {0x0B, "cp437"},  {0x0D, "cp437"},     {0x0E, "cp850"},
    {0x0F, "cp437"},  {0x10, "cp850"},  {0x11, "cp437"},  {0x12, "cp850"},     {0x13, "cp932"},
    {0x14, "cp850"},  {0x15, "cp437"},  {0x16, "cp850"},  {0x17, "cp865"},     {0x18, "cp437"},
    {0x19, "cp437"},  {0x1A, "cp850"},  {0x1B, "cp437"},  {0x1C, "cp863"},     {0x1D, "cp850"},
    {0x1F, "cp852"},  {0x22, "cp852"},  {0x23, "cp852"},  {0x24, "cp860"},     {0x25, "cp850"},
    {0x26, "cp866"},  {0x37, "cp850"},  {0x40, "cp852"},  {0x4D, "cp936"},     {0x4E, "cp949"},
    {0x4F, "cp950"},  {0x50, "cp874"},  {0x57, "cp1252"}, {0x58, "cp1252"},    {0x59, "cp1252"},
    {0x64, "cp852"},  {0x65, "cp866"},  {0x66, "cp865"},  {0x67, "cp861"},     {0x6A, "cp737"},
    {0x6B, "cp857"},  {0x6C, "cp863"},  {0x78, "cp950"},  {0x79, "cp949"},     {0x7A, "cp936"},
    {0x7B, "cp932"},  {0x7C, "cp874"},  {0x7D, "cp1255"}, {0x7E, "cp1256"},    {0x86, "cp737"},
    {0x87, "cp852"},  {0x88, "cp857"},  {0x96, "mac-cyrillic"}, {0x97, "mac-latin2"},
    {0x98, "mac-greek"}, {0xC8, "cp1250"}, {0xC9, "cp1251"}, {0xCA, "cp1254"}, {0xCB, "cp1253"},
    {0xCC, "cp1257"}, {0xF0, "utf-8"},
};

// Other names a page is found under, in definitions and .cpg files.
struct Alias {
  // In lower case, since it is compared with a normalised name. Inner spaces count, as in "ansi
  // 1252": normalising trims the ends alone.
  const char* alias;
  const char* page;
};
constexpr Alias kAliases[] = {
    {"latin1", "iso-8859-1"},     {"latin-1", "iso-8859-1"},    {"iso8859-1", "iso-8859-1"},
    {"iso_8859-1", "iso-8859-1"}, {"8859_1", "iso-8859-1"},     {"88591", "iso-8859-1"},
    {"8859-1", "iso-8859-1"},     {"utf8", "utf-8"},            {"ansi 1252", "cp1252"},
    {"ansi_1252", "cp1252"},      {"mac_roman", "mac-roman"},   {"macroman", "mac-roman"},
    {"x-mac-roman", "mac-roman"}, {"mac_cyrillic", "mac-cyrillic"}, {"x-mac-cyrillic", "mac-cyrillic"},
    {"mac_latin2", "mac-latin2"}, {"x-mac-ce", "mac-latin2"},   {"mac_greek", "mac-greek"},
    {"x-mac-greek", "mac-greek"}, {"shift_jis", "cp932"},       {"shift-jis", "cp932"},
    {"sjis", "cp932"},            {"ms932", "cp932"},           {"gbk", "cp936"},
    {"gb2312", "cp936"},          {"big5", "cp950"},            {"ks_c_5601-1987", "cp949"},
    {"uhc", "cp949"},
};

// Touches A to Z alone, whatever the locale, so that names compare the same on every system.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Line ends are trimmed at the back too: " CP850\r\n" becomes "cp850".
std::string normalised(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n'))
    name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += ascii_lower(c);
  return out;
}

// Expects a name already in lower case. The pointer leads into the static array, so it stays good
// for the life of the program.
const Codepage* exact(std::string_view name) {
  for (const Codepage& page : kPages) {
    if (page.name() == name) return &page;
  }
  return nullptr;
}

// An 8-bit page's characters above 0x7F as (code point, byte), sorted by
// code point, for encoding.
using Reverse = std::array<std::pair<char16_t, uint8_t>, 128>;

// Index i stands for byte 0x80 + i. Pairs sort by code point and then by byte, so where two bytes
// share a character the lower byte comes first, and that is the one encode writes.
Reverse make_reverse(const char16_t* upper) {
  Reverse r;
  for (int i = 0; i < 128; ++i) r[i] = {upper[i], static_cast<uint8_t>(0x80 + i)};
  std::sort(r.begin(), r.end());
  return r;
}

// The tables of the 8-bit pages, made on first use (empty for the others).
const Reverse& reverse_of(std::size_t page) {
  // The first call builds the tables of all the 8-bit pages at once; C++ runs this initialisation
  // a single time even when several threads arrive together. Entries of other kinds stay zeroed
  // and are of no use to a search.
  static const std::array<Reverse, kPageCount> tables = [] {
    std::array<Reverse, kPageCount> t{};
    for (std::size_t i = 0; i < kPageCount; ++i)
      if (kPages[i].kind() == Codepage::Kind::kEightBit) t[i] = make_reverse(kPages[i].upper());
    return t;
  }();
  return tables[page];
}

// The UTF-8 form of each upper byte of an 8-bit page: at most 3 bytes (every
// code point of these pages is below U+10000), the length in the last.
using Utf8Forms = std::array<std::array<char, 4>, 128>;

Utf8Forms make_forms(const char16_t* upper) {
  Utf8Forms forms{};
  for (int i = 0; i < 128; ++i) {
    std::string utf8;
    append_utf8(upper[i], utf8);
    for (std::size_t k = 0; k < utf8.size(); ++k) forms[i][k] = utf8[k];
    // U+00E9 is stored as C3 A9 00 02: two bytes, one unused, then the length. A four-byte form
    // would lose its last byte to the length, which is why the pages must stay below U+10000.
    forms[i][3] = static_cast<char>(utf8.size());
  }
  return forms;
}

const Utf8Forms& forms_of(std::size_t page) {
  // Built once for all 8-bit pages, like the tables of reverse_of, so decoding a field costs an
  // index and no conversion.
  static const std::array<Utf8Forms, kPageCount> forms = [] {
    std::array<Utf8Forms, kPageCount> f{};
    for (std::size_t i = 0; i < kPageCount; ++i)
      if (kPages[i].kind() == Codepage::Kind::kEightBit) f[i] = make_forms(kPages[i].upper());
    return f;
  }();
  return forms[page];
}

// A double-byte page's characters as (code point, bytes: lead << 8 | trail,
// or the single byte), sorted by code point, for encoding; made on first
// use.
using DoubleReverse = std::vector<std::pair<char16_t, uint16_t>>;

const DoubleReverse& double_reverse_of(std::size_t page) {
  static const std::array<DoubleReverse, kPageCount> tables = [] {
    std::array<DoubleReverse, kPageCount> t{};
    for (std::size_t i = 0; i < kPageCount; ++i) {
      const Codepage& p = kPages[i];
      if (p.kind() != Codepage::Kind::kDoubleByte) continue;
      DoubleReverse& r = t[i];
      // Single bytes go in ahead of the pairs. The stable sort keeps that order, so a character
      // that has both forms is written as one byte.
      for (int b = 0; b < 128; ++b)
        if (p.upper()[b] != 0) r.emplace_back(p.upper()[b], static_cast<uint16_t>(0x80 + b));
      // 126 leads from 0x81 to 0xFE, each with 191 trails from 0x40 to 0xFE, the same layout
      // pair() reads. Lead 1 with trail 2 is kept as 0x8242; a 0 in the table means no character.
      for (int lead = 0; lead < 126; ++lead)
        for (int trail = 0; trail < 191; ++trail)
          if (const char16_t c = p.pairs()[lead * 191 + trail]; c != 0)
            r.emplace_back(c, static_cast<uint16_t>((0x81 + lead) << 8 | (0x40 + trail)));
      // The first pair of a character that has two is the one written.
      std::stable_sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    return t;
  }();
  return tables[page];
}

}  // namespace

Codepage::Codepage(std::string_view name, Kind kind, const char16_t* upper, uint8_t mark, std::string_view cpg,
                   const char16_t* pairs)
    : name_(name), kind_(kind), upper_(upper), pairs_(pairs), mark_(mark), cpg_(cpg) {}

// Returns 0 for bytes that form no pair. The range checks keep the index inside the 126 * 191
// entries: 0x82 0x41 reads entry 1 * 191 + 1 = 192.
char16_t Codepage::pair(unsigned char lead, unsigned char trail) const {
  if (pairs_ == nullptr || lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return 0;
  return pairs_[(lead - 0x81) * 191 + (trail - 0x40)];
}

// Finds the longest start of `bytes`, at most `keep` long, that does not split a character. In
// UTF-8 it steps back while the first byte left out is a continuation byte: for 61 C3 A9 and keep
// 2 that byte is A9, so the result is 1.
std::size_t Codepage::fit(std::string_view bytes, std::size_t keep) const {
  keep = std::min(keep, bytes.size());
  if (kind_ == Kind::kUtf8) {
    while (keep > 0 && keep < bytes.size() && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80) --keep;
    return keep;
  }
  if (kind_ != Kind::kDoubleByte) return keep;
  // Characters are found from the start: a trail byte may look like a lead.
  std::size_t i = 0;
  while (i < keep) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Looks at the next byte even when it lies past `keep`; otherwise a pair straddling the cut
    // would pass for a single byte. With a pair starting at 3 and keep 4, the result is 3.
    const std::size_t width =
        b >= 0x80 && i + 1 < bytes.size() && pair(b, static_cast<unsigned char>(bytes[i + 1])) != 0 ? 2 : 1;
    if (i + width > keep) break;
    i += width;
  }
  return i;
}

// Tries the page's own name, then the aliases, then a number with or without a known prefix; null
// when none fits. Aliases come before the number so that "88591" is not looked up as "cp88591".
const Codepage* Codepage::by_name(std::string_view name) {
  const std::string n = normalised(name);
  if (const Codepage* page = exact(n)) return page;
  for (const Alias& a : kAliases) {
    if (n == a.alias) return exact(a.page);
  }
  // "850", "ibm850", "windows-1252", "cp-1252".
  std::string_view digits = n;
  // A longer prefix must precede the shorter one it begins with: were "windows" tried first,
  // "windows-1252" would leave "-1252" and fail the digit check. "ibm850" leaves "850" and is
  // found as "cp850".
  for (std::string_view prefix : {"windows-", "windows", "ibm", "cp-", "cp"}) {
    if (digits.substr(0, prefix.size()) == prefix) {
      digits.remove_prefix(prefix.size());
      break;
    }
  }
  // Refuses a prefix with nothing after it, such as "cp", and anything but digits; a number with
  // no page still ends as null in exact.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
  return exact("cp" + std::string(digits));
}

// Null says that the mark names no page here, which holds for 0x00 too.
const Codepage* Codepage::by_mark(uint8_t mark) {
  for (const Mark& m : kMarks) {
    if (m.mark == mark) return exact(m.page);
  }
  return nullptr;
}

const Codepage* Codepage::by_cpg(std::string_view text) {
  // The first line alone counts; without a line end the whole text is used. A text that starts
  // with a line end gives an empty name, and so null.
  const std::size_t end = text.find_first_of("\r\n");
  return by_name(text.substr(0, end));
}

const Codepage& Codepage::fallback() { return kPages[kCp1252Index]; }

const Codepage& Codepage::utf8() { return kPages[kUtf8Index]; }

// Appends to `out` and does not clear it. Decoding cannot fail: bytes without a character become
// U+FFFD.
void Codepage::decode(std::string_view bytes, std::string& out) const {
  if (kind_ == Kind::kUtf8) {
    while (!bytes.empty()) {
      // Runs of ASCII and valid sequences are copied as they are.
      std::size_t good = 0;
      char32_t code;
      std::size_t length;
      while (good < bytes.size()) {
        if (static_cast<unsigned char>(bytes[good]) < 0x80) {
          ++good;
        } else if (next_utf8(bytes.substr(good), code, length)) {
          good += length;
        } else {
          break;
        }
      }
      out.append(bytes.data(), good);
      bytes.remove_prefix(good);
      if (!bytes.empty()) {
        // A single byte is skipped for each U+FFFD, so reading resumes at the earliest valid
        // character. The cut sequence E2 82 gives two of them, while 61 FF 62 gives "a", U+FFFD,
        // "b".
        append_utf8(kReplacement, out);
        bytes.remove_prefix(1);
      }
    }
    return;
  }
  if (kind_ == Kind::kLatin1) {
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out += c;
      } else {
        // In Latin-1 the byte is the code point, so two UTF-8 bytes are enough: 0xE9 gives 0xC0 |
        // 3 = C3 and 0x80 | 0x29 = A9.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return;
  }
  if (kind_ == Kind::kDoubleByte) {
    // A lead byte and its trail make one character; a byte that is neither
    // a character alone nor the start of a pair decodes as U+FFFD.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
        continue;
      }
      // A pair is preferred to a single-byte reading, as in fit, so both see the same character
      // boundaries. The last byte has no partner and is read alone.
      if (i + 1 < bytes.size()) {
        if (const char16_t c = pair(b, static_cast<unsigned char>(bytes[i + 1])); c != 0) {
          append_utf8(c, out);
          // Steps over the trail byte; the loop's own step passes the lead.
          ++i;
          continue;
        }
      }
      append_utf8(upper_[b - 0x80] != 0 ? upper_[b - 0x80] : kReplacement, out);
    }
    return;
  }
  // Every byte becomes at most 3: room for that, then cut to what was made.
  // This runs for every text field of every record a CSV export writes.
  const Utf8Forms& forms = forms_of(static_cast<std::size_t>(this - kPages));
  const std::size_t start = out.size();
  // The room suffices even though three bytes are stored for each upper byte: before byte n,
  // counted from 0, at most 3 * n bytes have been written.
  out.resize(start + 3 * bytes.size());
  char* p = out.data() + start;
  // Runs of ASCII, eight bytes at a time: a long text (a memo) holds a
  // letter past ASCII here and there.
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size()) {
      // memcpy reads the eight bytes without needing them aligned. The mask tests the top bit of
      // each one, so byte order plays no part.
      uint64_t eight;
      std::memcpy(&eight, bytes.data() + i, 8);
      if ((eight & 0x8080808080808080u) == 0) {
        std::memcpy(p, bytes.data() + i, 8);
        p += 8;
        i += 8;
        continue;
      }
    }
    const char c = bytes[i++];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *p++ = c;
    } else {
      const std::array<char, 4>& form = forms[b - 0x80];
      // All three bytes are copied without asking for the length, then `p` moves by the real one.
      // For U+00E9 it stores C3 A9 00 and moves by 2; the spare byte is overwritten by the next
      // character or cut off at the end.
      p[0] = form[0];
      p[1] = form[1];
      p[2] = form[2];
      p += form[3];
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string Codepage::decode(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, out);
  return out;
}

// Appends to `out` and stops at the first character the page lacks, putting it in `refused` when
// that is given. What was encoded before it stays in `out`, so a caller that gets false has to
// deal with the partial text.
bool Codepage::encode(std::string_view text, std::string& out, char32_t* refused) const {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i++];
      continue;
    }
    char32_t code;
    std::size_t length;
    if (!next_utf8(text.substr(i), code, length)) {
      if (refused != nullptr) *refused = kReplacement;
      return false;
    }
    if (kind_ == Kind::kUtf8) {
      // next_utf8 has already checked the sequence, so its bytes can be copied unchanged.
      out.append(text.data() + i, length);
    } else if (kind_ == Kind::kLatin1 && code <= 0xFF) {
      out += static_cast<char>(code);
    } else if (kind_ == Kind::kDoubleByte && code <= 0xFFFF) {
      const DoubleReverse& r = double_reverse_of(static_cast<std::size_t>(this - kPages));
      // Finds the first entry of the code point, which is the form the stable sort left in front.
      const auto it = std::lower_bound(r.begin(), r.end(), static_cast<char16_t>(code),
                                       [](const auto& x, char16_t c) { return x.first < c; });
      if (it == r.end() || it->first != code) {
        if (refused != nullptr) *refused = code;
        return false;
      }
      // Values above 0xFF are pairs and go out lead first: 0x8242 is written as 82 42, while
      // 0x00B1 is the single byte B1.
      if (it->second > 0xFF) out += static_cast<char>(it->second >> 8);
      out += static_cast<char>(it->second & 0xFF);
    } else if (kind_ == Kind::kEightBit && code <= 0xFFFF) {
      const Reverse& r = reverse_of(static_cast<std::size_t>(this - kPages));
      // Byte 0 sorts below the stored bytes, which start at 0x80, so the search lands on the
      // lowest byte for the character.
      const auto it = std::lower_bound(r.begin(), r.end(), std::pair<char16_t, uint8_t>{static_cast<char16_t>(code), 0});
      if (it == r.end() || it->first != code) {
        if (refused != nullptr) *refused = code;
        return false;
      }
      out += static_cast<char>(it->second);
    } else {
      // Reached by characters above U+00FF on a Latin-1 page and above U+FFFF on a table-driven
      // one.
      if (refused != nullptr) *refused = code;
      return false;
    }
    i += length;
  }
  return true;
}

// Reads one character from the start of `text`. `code` and `length` may be used only after a true
// result: on failure `length` can already be set while `code` is not.
bool next_utf8(std::string_view text, char32_t& code, std::size_t& length) {
  if (text.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = p[0];
  if (c < 0x80) {
    code = c;
    length = 1;
    return true;
  }
  char32_t value;
  // C0 and C1 could only begin overlong forms, and F5 upwards only code points past U+10FFFF, so
  // neither range is accepted as a first byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text is invalid like any other; the caller is not told
  // that more bytes might complete it.
  if (text.size() < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (p[k] & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF would not come
  // back as the same bytes.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return false;
  code = value;
  return true;
}

// Makes no check of its own: the code has to be a real code point, not a surrogate and not above
// U+10FFFF, or the bytes written will not pass next_utf8.
void append_utf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // The four-byte form: U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  char32_t code;
  std::size_t length;
  for (std::size_t i = 0; i < text.size(); i += length) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // The loop advances by `length`, so it must be set before continue. This shortcut spares
      // plain ASCII the full check; an empty text counts as valid.
      length = 1;
      continue;
    }
    if (!next_utf8(text.substr(i), code, length)) return false;
  }
  return true;
}

}  // namespace tally
