#include "dbf/field_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/codepage.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "support/file_handle.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;

struct Field {
  std::string name;
  char type;
  int length;
  int decimals = 0;
  uint8_t flags = 0;  // Descriptor byte 18.
};

// A table file of `version` with `fields` and one record of `data` (the
// bytes after the flag), read back as a Table.
class OneRecordTable {
 public:
  OneRecordTable(uint8_t version, const std::vector<Field>& fields, const std::string& data) {
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 126, h[2] = 12, h[3] = 25;
    h[4] = 1;
    const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
    int record_length = 1;
    for (const Field& f : fields) record_length += f.length;
    h[8] = static_cast<char>(header_length & 0xFF), h[9] = static_cast<char>(header_length >> 8);
    h[10] = static_cast<char>(record_length & 0xFF), h[11] = static_cast<char>(record_length >> 8);
    int offset = 0;
    const bool dbase7 = (version & 0x07) == 0x04;
    if (dbase7) {
      // dBASE 7: 36 more header bytes, 48-byte descriptors.
      const int length7 = 68 + 48 * static_cast<int>(fields.size()) + 1;
      h[8] = static_cast<char>(length7 & 0xFF), h[9] = static_cast<char>(length7 >> 8);
      h += std::string(36, '\0');
      for (const Field& f : fields) {
        std::string d(48, '\0');
        std::memcpy(d.data(), f.name.data(), f.name.size());
        d[32] = f.type;
        d[33] = static_cast<char>(f.length);
        d[34] = static_cast<char>(f.decimals);
        h += d;
      }
    }
    for (const Field& f : dbase7 ? std::vector<Field>{} : fields) {
      std::string d(32, '\0');
      std::memcpy(d.data(), f.name.data(), f.name.size());
      d[11] = f.type;
      d[12] = static_cast<char>(offset + 1);
      d[16] = static_cast<char>(f.length);
      d[17] = static_cast<char>(f.decimals);
      d[18] = static_cast<char>(f.flags);
      offset += f.length;
      h += d;
    }
    h += '\r';
    h += ' ';
    h += data;
    testing::write_file(dir_.file("t.dbf"), h);
    EXPECT_TRUE(file_.open(dir_.file("t.dbf"), "r+b"));
    table_ = std::make_unique<Table>(file_, 3);
    EXPECT_TRUE(table_->read_header());
    codec_ = std::make_unique<RecordCodec>(*table_);
    data_ = data;
  }
  Table& table() { return *table_; }
  const RecordCodec& codec() { return *codec_; }
  std::string& data() { return data_; }
  std::string shown(int i) {
    std::string out;
    codec_->append_shown(i, data_.data(), data_.size(), out);
    return out;
  }
  std::string csv(int i) {
    std::string out;
    const FieldValue v = codec_->append_csv(i, data_.data(), data_.size(), out);
    if (v.kind == ValueKind::kText) out.assign(v.text);
    if (v.kind == ValueKind::kInvalid) out = "<invalid>";
    return out;
  }
  std::string expression(int i) {
    std::string scratch;
    return std::string(codec_->expression_text(i, data_.data(), data_.size(), scratch));
  }

 private:
  TempDir dir_;
  FileHandle file_;
  std::unique_ptr<Table> table_;
  std::unique_ptr<RecordCodec> codec_;
  std::string data_;
};

std::string le(uint64_t v, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}
std::string be(uint64_t v, int n) {
  std::string s;
  for (int k = n - 1; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}
std::string double_le(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return le(bits, 8);
}

// Every stored type, one field each: the value CSV writes, the text `list`
// and the grid show, and the text expressions and index keys compute with.
TEST(FieldCodec, EachTypeReadsAsItsValue) {
  struct Case {
    const char* name;
    uint8_t version;
    Field field;
    std::string bytes;
    std::string csv;
    std::string shown;
    std::string expression;
  };
  const uint64_t julian_2026_12_25 = 2461400;
  const std::string nul8(8, '\0');
  const Case cases[] = {
      {"C trailing blanks and NULs cut", 3, {"A", 'C', 6}, std::string("ab\0\0  ", 6), "ab", "ab    ",
       std::string("ab\0\0  ", 6)},
      {"N", 3, {"A", 'N', 6, 2}, "  1.50", "1.50", "  1.50", "  1.50"},
      {"N with a decimal comma", 3, {"A", 'N', 6, 2}, "  1,50", "1.50", "  1,50", "  1,50"},
      {"N of stars is empty", 3, {"A", 'N', 6}, "******", "", "      ", "******"},
      {"N of NULs is empty", 3, {"A", 'N', 4}, std::string(4, '\0'), "", "    ", std::string(4, '\0')},
      {"N not a number", 3, {"A", 'N', 8, 2}, "1,200.00", "<invalid>", "1,200.00", "1,200.00"},
      {"F with an exponent", 0x8B, {"A", 'F', 10, 2}, "   1.5E+03", "1.5E+03", "   1.5E+03", "   1.5E+03"},
      {"D", 3, {"A", 'D', 8}, "20261225", "2026-12-25", "20261225", "20261225"},
      {"D of zeros is empty", 3, {"A", 'D', 8}, "00000000", "", "        ", "00000000"},
      {"D that does not exist", 3, {"A", 'D', 8}, "20230229", "<invalid>", "20230229", "20230229"},
      {"L Y", 3, {"A", 'L', 1}, "Y", "Y", "Y", "Y"},
      {"L ? is empty", 3, {"A", 'L', 1}, "?", "", " ", "?"},
      {"L of another letter", 3, {"A", 'L', 1}, "X", "<invalid>", "X", "X"},
      {"VFP I", 0x30, {"A", 'I', 4}, le(static_cast<uint32_t>(-123456), 4), "-123456", "    -123456",
       "    -123456"},
      {"VFP Y", 0x30, {"A", 'Y', 8}, le(static_cast<uint64_t>(-123400), 8), "-12.3400",
       "             -12.3400", "             -12.3400"},
      {"VFP B", 0x30, {"A", 'B', 8, 2}, double_le(1.126), "1.126", std::string(19, ' ') + "1.126",
       std::string(19, ' ') + "1.126"},
      {"VFP T", 0x30, {"A", 'T', 8}, le(julian_2026_12_25, 4) + le(((13 * 60 + 45) * 60 + 10) * 1000 + 250, 4),
       "2026-12-25 13:45:10.250", "2026-12-25 13:45:10", "2026-12-25 13:45:10"},
      {"VFP T of day 0 is empty", 0x30, {"A", 'T', 8}, nul8, "", std::string(19, ' '), std::string(19, ' ')},
      {"VFP T of blanks is empty", 0x30, {"A", 'T', 8}, std::string(8, ' '), "", std::string(19, ' '),
       std::string(19, ' ')},
      {"VFP memo pointer", 0x30, {"A", 'M', 4}, le(7, 4), "7", "   7", "   7"},
      {"VFP G kept as binary", 0x30, {"A", 'G', 4}, le(3, 4), "", "(binary)", "(binary)"},
      {"dBASE B is a binary memo", 0x8B, {"A", 'B', 10}, "         5", "", "(binary)", "(binary)"},
      {"dBASE 7 I", 0x04, {"A", 'I', 4}, be(0x80000000u - 5, 4), "-5", "         -5", "         -5"},
      {"dBASE 7 +", 0x04, {"A", '+', 4}, be(0x80000000u + 12, 4), "12", "         12", "         12"},
      {"dBASE 7 O", 0x04, {"A", 'O', 8}, [] {
         double d = -2.5;
         uint64_t bits;
         std::memcpy(&bits, &d, 8);
         return be(~bits, 8);
       }(),
       "-2.5", std::string(20, ' ') + "-2.5", std::string(20, ' ') + "-2.5"},
      {"dBASE 7 @", 0x04, {"A", '@', 8}, [] {
         // 2026-12-25 00:00:01 as milliseconds from the dBASE 7 epoch.
         double ms = 62135769600000.0 + 1798156800000.0 + 1000.0;
         uint64_t bits;
         std::memcpy(&bits, &ms, 8);
         return be(bits | (uint64_t{1} << 63), 8);
       }(),
       "2026-12-25 00:00:01", "2026-12-25 00:00:01", "2026-12-25 00:00:01"},
      {"unknown type", 3, {"A", 'X', 3}, std::string("\x01\x02\x03", 3), "", "(binary)", "(binary)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneRecordTable t(c.version, {c.field}, c.bytes);
    EXPECT_EQ(t.csv(0), c.csv);
    std::string shown = t.shown(0);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find('\0'), std::string::npos);
    EXPECT_EQ(t.expression(0), c.expression);
  }
}

// What a person types becomes the bytes of the type, and reads back as the
// same value; what the type cannot hold is refused by name.
TEST(FieldCodec, TypedTextIsEncodedByTheType) {
  struct Case {
    const char* name;
    Field field;
    const char* typed;
    std::string stored;  // Empty: refused with `message`.
    const char* message;
  };
  const Case cases[] = {
      {"I", {"CNT", 'I', 4}, "-123456", le(static_cast<uint32_t>(-123456), 4), ""},
      {"I blank is 0", {"CNT", 'I', 4}, "  ", le(0, 4), ""},
      {"I past 32 bits", {"CNT", 'I', 4}, "2147483648", "", "Value 2147483648 does not fit field CNT"},
      {"I not a number", {"CNT", 'I', 4}, "12a", "", "Value 12a is not a whole number for field CNT"},
      {"Y rounds to 4 decimals", {"PRICE", 'Y', 8}, "12.34565", le(123457, 8), ""},
      {"Y negative", {"PRICE", 'Y', 8}, "-0.5", le(static_cast<uint64_t>(-5000), 8), ""},
      {"B", {"RATIO", 'B', 8, 2}, "-0.125", double_le(-0.125), ""},
      {"B not a number", {"RATIO", 'B', 8}, "nan", "", "Value nan is not a number for field RATIO"},
      {"T", {"STAMP", 'T', 8}, "2026-12-25 13:45:10", le(2461400, 4) + le(49510000, 4), ""},
      {"T date alone is midnight", {"STAMP", 'T', 8}, "25/12/2026", le(2461400, 4) + le(0, 4), ""},
      {"T blank is empty", {"STAMP", 'T', 8}, "", std::string(8, '\0'), ""},
      {"T hour 24", {"STAMP", 'T', 8}, "2026-12-25 24:00", "",
       "Value 2026-12-25 24:00 is not a date and time for field STAMP"},
      {"G takes no text", {"PIC", 'G', 4}, "x", "", "Field PIC holds binary data, which cannot be typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneRecordTable t(0x30, {c.field}, std::string(static_cast<std::size_t>(c.field.length), '\0'));
    std::string out, message;
    const bool ok = t.codec().bytes_from_text(0, Codepage::fallback(), c.typed, 2026, out, message);
    if (c.stored.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(message, c.message);
    } else {
      ASSERT_TRUE(ok) << message;
      EXPECT_EQ(out, c.stored);
    }
  }
}

// _NullFlags: a nullable field whose bit is set is empty everywhere; typing
// a value clears its bit; a varying field keeps its length in its last byte
// with its bit set, and reads back at that length.
TEST(FieldCodec, NullFlagsAreReadAndKeptInStep) {
  // Bits in field order, the varying bit before the null bit: NAME V (bit 0
  // varying, bit 1 null), CNT I nullable (bit 2).
  const std::vector<Field> fields = {{"NAME", 'V', 6, 0, kFieldNullableFlag},
                                     {"CNT", 'I', 4, 0, kFieldNullableFlag},
                                     {"_NullFlags", '0', 1, 0, kFieldSystemFlag | kFieldBinaryFlag}};
  std::string data = std::string("ab\0\0\0\x02", 6) + le(5, 4) + std::string(1, '\x05');
  OneRecordTable t(0x30, fields, data);
  EXPECT_EQ(t.codec().slot(0).varying_bit, 0);
  EXPECT_EQ(t.codec().slot(0).null_bit, 1);
  EXPECT_EQ(t.codec().slot(1).null_bit, 2);
  EXPECT_TRUE(t.codec().slot(2).system);
  EXPECT_EQ(t.csv(0), "ab");
  EXPECT_EQ(t.csv(1), "");  // NULL.
  EXPECT_EQ(t.shown(1), std::string(11, ' '));

  std::string message;
  ASSERT_TRUE(t.codec().store_text(1, t.data().data(), t.data().size(), Codepage::fallback(), "9", 2026, message));
  EXPECT_EQ(t.csv(1), "9");
  EXPECT_EQ(static_cast<int>(t.data()[10]), 0x01);  // Bit 2 cleared, the varying bit kept.
  ASSERT_TRUE(
      t.codec().store_text(0, t.data().data(), t.data().size(), Codepage::fallback(), "abcdef", 2026, message));
  EXPECT_EQ(t.csv(0), "abcdef");
  EXPECT_EQ(static_cast<int>(t.data()[10]), 0x00);  // Full length: no varying bit.
  ASSERT_TRUE(t.codec().store_text(0, t.data().data(), t.data().size(), Codepage::fallback(), "xyz", 2026, message));
  EXPECT_EQ(t.data().substr(0, 6), std::string("xyz\0\0\x03", 6));
  EXPECT_EQ(t.csv(0), "xyz");
  ASSERT_TRUE(t.codec().store_text(1, t.data().data(), t.data().size(), Codepage::fallback(), " ", 2026, message));
  EXPECT_EQ(t.csv(1), "0");  // A blank is the type's empty value; the NULL bit stays as it was.
}

// A new record holds each type's empty bytes: blanks for the text-like
// types, zeros for the binary ones (a blank I would be 538976288, a blank
// memo pointer a block), length 0 for a varying field.
TEST(FieldCodec, NewRecordsHoldEachTypesEmptyBytes) {
  const std::vector<Field> fields = {{"NAME", 'C', 3}, {"CNT", 'I', 4}, {"STAMP", 'T', 8}, {"NOTE", 'M', 4},
                                     {"V", 'V', 3},    {"_NullFlags", '0', 1, 0, kFieldSystemFlag}};
  OneRecordTable t(0x30, fields, std::string(23, 'x'));
  EXPECT_EQ(t.table().empty_record(),
            std::string("   ") + std::string(16, '\0') + std::string("\0\0\0", 3) + std::string(1, '\x01'));
  EXPECT_EQ(t.codec().unwritable_field(), -1);
}

// A type no record can be written for makes the table read-only: every
// record write is refused by name, before a byte reaches the file.
TEST(FieldCodec, ATypeThatCannotBeWrittenMakesTheTableReadOnly) {
  testing::clear_messages();
  OneRecordTable t(3, {{"A", 'C', 2}, {"ODD", 'X', 2}}, "abcd");
  EXPECT_EQ(t.table().unwritable_field(), 1);
  RecordBuffer buffer(t.table());
  ASSERT_TRUE(t.table().read_record(buffer, 1));
  EXPECT_FALSE(t.table().write_record(buffer, 1));
  EXPECT_FALSE(append_record(t.table(), buffer));
  ASSERT_FALSE(testing::message_texts().empty());
  EXPECT_EQ(testing::message_texts().front(), "Table is read-only: field ODD is of type X, which cannot be written");

  // A damaged descriptor, no name and a NUL for its type, is still told.
  OneRecordTable damaged(3, {{"", '\0', 2}}, "ab");
  EXPECT_EQ(damaged.table().read_only_reason(), "field number 1 is of type 0x00, which cannot be written");
}

// The shown line and the CSV values of a record of plain fields, where the
// codec copies bytes instead of decoding them: the same as field by field,
// whatever the bytes (markers, NULs, control bytes, bytes above 0x7F on
// either side of the sixteen-byte steps).
TEST(FieldCodec, PlainRecordsShowAndExportAsTheirFields) {
  const std::vector<Field> fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 6, 2}, {"BORN", 'D', 8}, {"PAID", 'L', 1}};
  const std::string nul(1, '\0');
  const struct {
    std::string name, amount, born, paid;  // 10, 6, 8 and 1 bytes.
    bool as_stored;
    std::string line;
    std::string amount_csv, born_csv, paid_csv;
  } cases[] = {
      {"Ann       ", "  1.50", "19990102", "T", true, "Ann         1.5019990102T", "1.50", "1999-01-02", "T"},
      {"Caf\x82\xff     ", " -1.50", "20000110", "n", true, "Caf\x82\xff      -1.5020000110n", "-1.50", "2000-01-10",
       "n"},
      {"Ann" + nul + "xx    ", "******", "00000000", "?", false, "Ann" + std::string(22, ' '), "", "", ""},
      {"Bo\x7f       ", "   1,5", "        ", "\t", false, "Bo           1,5         ", "1.5", "", ""},
      {"Cy        ", "   1.5", "20000230", nul, false, "Cy           1.520000230 ", "1.5", "<invalid>", ""},
      {"Di        ", "  1.5x", "2000012\x01", "Y", false, "Di          1.5x2000012 Y", "<invalid>", "<invalid>",
       "Y"},
      {"Ed        ", std::string(6, '\0'), "        ", "F", false, "Ed                      F", "", "", "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string data = c.name + c.amount + c.born + c.paid;
    ASSERT_EQ(data.size(), 25u);
    OneRecordTable t(0x03, fields, data);
    const RecordCodec& codec = t.codec();
    EXPECT_EQ(codec.shows_as_stored(data.data(), data.size()), c.as_stored);
    std::string line, each;
    codec.append_shown_fields(data.data(), data.size(), line);
    EXPECT_EQ(line, c.line);
    for (int i = 0; i < 4; ++i) each += t.shown(i);
    EXPECT_EQ(each, c.line);
    EXPECT_EQ(t.csv(1), c.amount_csv);
    EXPECT_EQ(t.csv(2), c.born_csv);
    EXPECT_EQ(t.csv(3), c.paid_csv);
  }
}

TEST(FieldCodec, EmptyMarkersAreFoundByType) {
  const struct {
    char type;
    std::string bytes;
    bool marker;
  } cases[] = {
      {'N', "*****", true},         {'N', std::string(4, '\0'), true}, {'N', "  12", false},
      {'N', "    ", false},         {'N', "1***", false},              {'F', " ***", true},
      {'D', "00000000", true},      {'D', "20240100", false},          {'D', std::string(8, '\0'), true},
      {'D', "        ", false},     {'L', "?", true},                  {'L', std::string(1, '\0'), true},
      {'L', "T", false},            {'C', "****", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " " + c.bytes);
    EXPECT_EQ(is_empty_marker(c.type, c.bytes), c.marker);
  }
}

TEST(FieldCodec, JulianDaysRoundTrip) {
  EXPECT_EQ(julian_day(1970, 1, 1), 2440588);
  EXPECT_EQ(julian_day(2000, 2, 29), 2451604);
  for (int64_t j : {int64_t{1721426}, int64_t{2299161}, int64_t{2440588}, int64_t{2461400}, int64_t{5373484}}) {
    int y, m, d;
    civil_from_julian(j, y, m, d);
    EXPECT_EQ(julian_day(y, m, d), j);
  }
}

}  // namespace
}  // namespace tally
