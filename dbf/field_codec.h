// One codec per stored field type: the only place that knows how a type's
// bytes stand for a value, which bytes mean "empty", and how a value is
// written back. The form, the grid, `list`, CSV, reports, criteria and
// index keys all ask it; none decodes a field's bytes on its own. The rules
// for typed text of the text-like types (C, N, F, D, L) are in
// dbf/field_value.h, which the codecs of those types use.
//
//   type  table kind      stored as                          empty when       typed
//   C     every           text in the table's page           all blank/NUL    yes
//   N F   every           right-aligned ASCII number         blank, * or NUL  yes
//   D     every           YYYYMMDD                           blank/0/NUL      yes
//   L     every           T F Y N (either case)              blank, ?, NUL    yes
//   M     every           memo pointer (memo store's hook)   no block         memo store
//   I     VFP             int32 little-endian                never (NULL)     yes
//   I +   dBASE 7         int32 big-endian, sign bit flipped never            I yes, + no
//   Y     VFP             int64 little-endian, 4 decimals    never (NULL)     yes
//   T     VFP             u32 Julian day, u32 ms since 0:00  day 0 or blank   yes
//   B     VFP             IEEE double little-endian          never (NULL)     yes
//   B     others          binary memo pointer                -                no (kept)
//   O     dBASE 7         IEEE double big-endian, ordered    all zero         no
//   @     dBASE 7         ms since 0001-01-01 as an O double all zero         no
//   V     VFP             text; the length in its last byte  all blank/NUL    yes
//                         when its varying bit is set
//   Q     VFP             bytes, length as for V             -                no (kept)
//   G P   VFP and others  OLE/picture memo pointer           -                no (kept)
//   0     VFP             _NullFlags: the null and varying   -                kept in step
//                         bits of the other fields
//   other every           unknown                            -                no: read-only
//
// "Ordered" doubles and the dBASE 7 integers are stored so that their bytes
// sort as their values: a non-negative value has its sign bit set, a
// negative one has every bit inverted (integers: only the sign bit flipped).
//
// Visual FoxPro's _NullFlags (type 0, a system field) holds one bit for
// each varying field (V, Q: set when the value is shorter than the field
// and its length is in the last byte) and one for each nullable field
// (descriptor byte 18 bit 0x02: set when the value is NULL), given out in
// field order, the varying bit first (as Visual FoxPro does; python3-dbf
// numbers the bits by field position instead, so the two agree only where
// every field before a nullable one is nullable). A NULL value is empty
// wherever it is shown.
//
// Text forms. Each codec gives a field two texts of a fixed width:
// - the expression text, which index keys, criteria, calculations and
//   reports compute with: the stored bytes for C N F D L M (so keys of
//   existing indices do not change), and for the binary types the value
//   as an N field would hold it (right-aligned; I: 11 characters, Y: 21
//   with 4 decimals, B O: 24, the shortest text that reads back as the
//   double) or as "YYYY-MM-DD HH:MM:SS" (T, @), blank when empty or NULL;
// - the shown text, for `list`, the grid and the form: the same, except
//   that empty markers are blank, a NUL or control byte is a blank, and a
//   type without a value (G, P, Q, unknown, _NullFlags) shows "(binary)".
// The CSV value (csv_value) is the value without padding: numbers in the C
// locale, dates as YYYY-MM-DD, date-times as YYYY-MM-DD HH:MM:SS[.mmm],
// logicals as the letter stored (T F Y N); empty for an empty marker, a NULL or a binary type.
#ifndef TALLY_DBF_FIELD_CODEC_H_
#define TALLY_DBF_FIELD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tally {

class Codepage;
class FieldDesc;
class Table;

// The family a table's version byte says it belongs to; the meaning of some
// letters (I, B) depends on it.
enum class TableDialect { kDbase, kVisualFoxPro, kDbase7 };
TableDialect dialect_of(uint8_t version);

// Descriptor byte 18 bits (Visual FoxPro).
inline constexpr uint8_t kFieldSystemFlag = 0x01;
inline constexpr uint8_t kFieldNullableFlag = 0x02;
inline constexpr uint8_t kFieldBinaryFlag = 0x04;

// What shown text a value without one gets.
inline constexpr std::string_view kBinaryShown = "(binary)";

enum class ValueKind : uint8_t {
  kEmpty,     // an empty marker, or NULL
  kText,      // text: `text` holds the bytes in the table's page, trailing blanks and NULs cut
  kNumber,    // `number` (and for I, +, Y `integer`, with `scale` decimals)
  kDate,      // year, month, day
  kDateTime,  // year, month, day, millis
  kLogical,   // `logical`
  kBinary,    // bytes with no value to show (G, P, Q, unknown types)
  kInvalid,   // neither a value nor an empty marker: `text` holds the bytes
};

struct FieldValue {
  ValueKind kind = ValueKind::kEmpty;
  std::string_view text;
  double number = 0;
  int64_t integer = 0;  // Exact value of I, +, Y (Y in ten-thousandths).
  int scale = -1;       // Decimals of `integer`; -1 when `number` is the value.
  int year = 0, month = 0, day = 0;
  int millis = 0;  // Milliseconds since midnight.
  bool logical = false;
};

struct FieldCodec;

// The layouts whose bytes are their own text and need nothing beyond
// themselves (no _NullFlags bit, no varying length): the codec's fast path
// for `list`, the grid and CSV, which copy or test the bytes in place
// instead of decoding a value.
enum class PlainLayout : uint8_t { kNone, kText, kNumber, kDate, kLogical };

// One field of one table as its codec sees it.
struct FieldSlot {
  const FieldCodec* codec = nullptr;
  uint32_t offset = 0;
  uint16_t length = 0;
  uint8_t decimals = 0;
  char type = 'C';
  const char* name = "";  // The table's descriptor's; valid while the table lives.
  bool system = false;  // A VFP system field (_NullFlags): no column of its own.
  int null_bit = -1;     // Bit in _NullFlags saying NULL, or -1.
  int varying_bit = -1;  // Bit in _NullFlags saying "length in the last byte", or -1.
  PlainLayout plain = PlainLayout::kNone;  // C N F D L without flag bits.
};

// The codecs of one table's fields, and the record-level rules that need
// more than one field (the _NullFlags bits). Built from a read or created
// table; valid while its layout does not change.
class RecordCodec {
 public:
  explicit RecordCodec(const Table& table);
  RecordCodec(const RecordCodec&) = default;
  RecordCodec& operator=(const RecordCodec&) = delete;

  int field_count() const { return static_cast<int>(slots_.size()); }
  const FieldSlot& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }

  // The value of field i in a record's data (`size` bytes, after the flag).
  FieldValue value(int i, const char* data, std::size_t size) const;
  // The expression text of field i: its stored bytes for the text-like
  // types (a view into `data`), else the formatted value (in `scratch`).
  std::string_view expression_text(int i, const char* data, std::size_t size, std::string& scratch) const;
  // The shown text of field i, in the table's bytes (ASCII for every
  // non-text type), exactly shown_width(i) bytes, appended to `out`.
  void append_shown(int i, const char* data, std::size_t size, std::string& out) const;
  int shown_width(int i) const;
  // The shown texts of every field but the system ones, in field order,
  // appended to `out`: a line of `list`. A record whose fields are all
  // plain and hold no empty marker nor a byte to blank is copied whole.
  void append_shown_fields(const char* data, std::size_t size, std::string& out) const;
  // Are a record's data bytes exactly what append_shown_fields would
  // append? Then a caller may write them as they are.
  bool shows_as_stored(const char* data, std::size_t size) const;
  // The CSV value of field i appended to `out` for every kind but kText
  // (whose bytes the caller decodes from `value.text`); answers the value's
  // kind and text (a number's `number` is not computed for an N or F field:
  // its CSV value is its text).
  FieldValue append_csv(int i, const char* data, std::size_t size, std::string& out) const;

  // Is the stored text of field i the value itself (C N F D L M, V)? Then
  // expressions, keys and the form see the stored bytes.
  bool stores_text(int i) const;
  // Can a person type a value into field i?
  bool typeable(int i) const;
  // The first field whose type a record cannot be written for (its empty
  // bytes or its encoding unknown), or -1: such a table is read-only.
  int unwritable_field() const { return unwritable_; }

  // A new record: every field its type's empty bytes (blanks for text,
  // zeros for the binary types, _NullFlags with every varying field set to
  // length 0). `size` is the record's data size.
  void clear(char* data, std::size_t size) const;
  // Stores a person's UTF-8 `text` in field i (and its _NullFlags bits).
  // False with the refusal in `message`, nothing changed.
  bool store_text(int i, char* data, std::size_t size, const Codepage& page, std::string_view text, int this_year,
                  std::string& message) const;
  // The field's bytes for typed text, as store_text would store them
  // (exactly the field's length), without touching the record.
  bool bytes_from_text(int i, const Codepage& page, std::string_view text, int this_year, std::string& out,
                       std::string& message) const;
  // Keeps field i's _NullFlags bits in step with bytes just stored in it
  // from typed text (`typed_blank`: the text was blank): a value clears its
  // NULL bit (a blank leaves it as it was); its varying bit says whether
  // the text is shorter than the field.
  void settle_flags(int i, char* data, std::size_t size, bool typed_blank) const;
  // A calculation's number for field i (N, F, I, Y, B). False with the
  // refusal in `message` for a type that holds no number or a value that
  // does not fit.
  bool number_bytes(int i, double value, std::string& out, std::string& message) const;
  bool holds_number(int i) const;

 private:
  bool is_null(const FieldSlot& s, const char* data, std::size_t size) const;
  std::string_view field_bytes(const FieldSlot& s, const char* data, std::size_t size) const;

  std::vector<FieldSlot> slots_;
  // The last bytes of the N F D L fields (offset, field index) when every field
  // is plain and they lie end to end from the record's first data byte
  // (`plain_size_` bytes); else plain_size_ is 0.
  std::vector<std::pair<uint32_t, uint32_t>> marker_ends_;
  std::size_t plain_size_ = 0;
  int null_flags_ = -1;  // Index of the _NullFlags field, or -1.
  int unwritable_ = -1;
  TableDialect dialect_;
};

// Do the stored bytes of a field of `type` (N F D L) hold one of its empty
// markers other than blanks (a fill of '*' or NUL, a date of zeros, a
// logical '?')? Expressions, criteria and index keys see such a field as
// blank. A few byte tests: this runs for every field an expression reads.
inline bool is_empty_marker(char type, std::string_view bytes) {
  if (bytes.empty()) return false;
  const char last = bytes.back();
  switch (type) {
    case 'N':
    case 'F':
      if (last != '*' && last != '\0') return false;
      break;
    case 'D':
      if (last != '0' && last != '\0') return false;
      break;
    case 'L':
      return last == '?' || last == '\0';
    default:
      return false;
  }
  bool mark = false;
  for (char c : bytes) {
    if (c == ' ') continue;
    if (c != last && !(c == '\0' || (type == 'D' && c == '0'))) return false;
    mark = true;
  }
  return mark;
}

// A table's field whose type cannot be written, or -1 (RecordCodec's rule,
// for callers without a codec at hand).
int unwritable_field(const Table& table);

// Julian day number <-> calendar date (proleptic Gregorian).
int64_t julian_day(int year, int month, int day);
void civil_from_julian(int64_t julian, int& year, int& month, int& day);

}  // namespace tally

#endif  // TALLY_DBF_FIELD_CODEC_H_
