#include "dbf/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dbf/codepage.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "support/error_sink.h"

namespace tally {

// The codec of one stored type. `shown_width` 0 means the field's length.
struct FieldCodec {
  char type;
  const char* what;  // For messages: "a number", "a date", ...
  int shown_width;
  bool stores_text;  // Expressions and the form see the stored bytes.
  bool typeable;     // A person's text can be encoded.
  bool writable;     // A record holding it can be written (its empty bytes are known).
  FieldValue (*decode)(const FieldSlot&, std::string_view bytes);
  // Typed text (already trimmed of nothing; UTF-8) as the field's bytes.
  bool (*encode)(const FieldSlot&, const FieldDesc&, const Codepage&, std::string_view, int, std::string&,
                 std::string&);
  char empty_byte;  // What each byte of a new record's field holds.
};

namespace {

constexpr int64_t kJulianOf1970 = 2440588;
constexpr int64_t kMillisPerDay = 86400000;
// dBASE 7 timestamps count milliseconds from two days before 0001-01-01's
// Julian day as a double; this is that count at 1970-01-01.
constexpr double kDbase7MillisAt1970 = 62135769600000.0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t;
}

bool all_of(std::string_view bytes, std::string_view set) {
  return bytes.find_first_not_of(set) == std::string_view::npos;
}

uint32_t get_le32(const char* p) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
uint64_t get_le64(const char* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
uint32_t get_be32(const char* p) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
uint64_t get_be64(const char* p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | static_cast<unsigned char>(p[k]);
  return v;
}
void put_le(uint64_t v, int bytes, std::string& out) {
  out.clear();
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put_be(uint64_t v, int bytes, std::string& out) {
  out.clear();
  for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

double double_of_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
uint64_t bits_of_double(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}
// dBASE 7's ordered doubles: sign bit set for non-negative values, every
// bit inverted for negative ones.
double ordered_double(uint64_t stored) {
  return double_of_bits((stored & (uint64_t{1} << 63)) != 0 ? stored & ~(uint64_t{1} << 63) : ~stored);
}

FieldValue number_value(double number) {
  FieldValue v;
  v.kind = ValueKind::kNumber;
  v.number = number;
  return v;
}

FieldValue integer_value(int64_t integer, int scale) {
  FieldValue v;
  v.kind = ValueKind::kNumber;
  v.integer = integer;
  v.scale = scale;
  v.number = scale == 0 ? static_cast<double>(integer) : static_cast<double>(integer) / 10000.0;
  return v;
}

FieldValue invalid(std::string_view bytes) {
  FieldValue v;
  v.kind = ValueKind::kInvalid;
  v.text = bytes;
  return v;
}

FieldValue datetime_value(int64_t julian, int64_t millis) {
  FieldValue v;
  if (millis < 0 || millis >= kMillisPerDay) {
    julian += millis / kMillisPerDay - (millis < 0 ? 1 : 0);
    millis = ((millis % kMillisPerDay) + kMillisPerDay) % kMillisPerDay;
  }
  civil_from_julian(julian, v.year, v.month, v.day);
  if (!is_real_date(v.year, v.month, v.day)) return invalid({});
  v.kind = ValueKind::kDateTime;
  v.millis = static_cast<int>(millis);
  return v;
}

// --- Decoders

FieldValue decode_text(const FieldSlot&, std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  FieldValue v;
  v.kind = bytes.empty() ? ValueKind::kEmpty : ValueKind::kText;
  v.text = bytes;
  return v;
}

// Is an N or F field's stored number empty: blank, filled with '*' or
// with NULs?
bool number_is_empty(std::string_view bytes) {
  const std::string_view t = trimmed(bytes);
  return t.empty() || all_of(t, "*") || all_of(bytes, std::string_view("\0 ", 2));
}

// The stored number's text without its blanks in `t`, when it is one
// (false: neither a number nor empty). The caller has tested for empty.
bool number_text(std::string_view bytes, std::string_view& t, bool* comma = nullptr) {
  const char* b = bytes.data();
  const char* e = b + bytes.size();
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
  t = std::string_view(b, static_cast<std::size_t>(e - b));
  if (b == e) return false;
  const char* q = b;
  if (*q == '+' || *q == '-') ++q;
  const char* digits_start = q;
  while (q < e && static_cast<unsigned char>(*q - '0') <= 9) ++q;
  std::size_t digits = static_cast<std::size_t>(q - digits_start);
  if (q < e && (*q == '.' || *q == ',')) {
    if (comma != nullptr) *comma = *q == ',';
    const char* fraction = ++q;
    while (q < e && static_cast<unsigned char>(*q - '0') <= 9) ++q;
    digits += static_cast<std::size_t>(q - fraction);
  }
  if (digits > 0 && q < e && (*q == 'e' || *q == 'E')) {
    const char* j = q + 1;
    if (j < e && (*j == '+' || *j == '-')) ++j;
    const char* exponent = j;
    while (j < e && static_cast<unsigned char>(*j - '0') <= 9) ++j;
    if (j > exponent) q = j;
  }
  return digits > 0 && q == e;
}

// A number as dBASE and the programs that write .dbf files store one:
// blanks, sign, digits, a point (or a comma, which some writers use) and
// digits, an exponent. Empty when blank, filled with '*' (a value that did
// not fit, or GDAL's NULL) or with NULs.
FieldValue decode_number(const FieldSlot&, std::string_view bytes) {
  if (number_is_empty(bytes)) return FieldValue{};
  std::string_view t;
  if (!number_text(bytes, t)) return invalid(bytes);
  char buffer[64];
  const std::size_t n = std::min(t.size(), sizeof buffer - 1);
  std::memcpy(buffer, t.data(), n);
  buffer[n] = '\0';
  for (std::size_t k = 0; k < n; ++k)
    if (buffer[k] == ',') buffer[k] = '.';
  const char* start = buffer[0] == '+' ? buffer + 1 : buffer;
  double d = 0;
  std::from_chars(start, buffer + n, d);
  FieldValue v = number_value(d);
  v.text = t;
  return v;
}

FieldValue decode_date(const FieldSlot&, std::string_view bytes) {
  if (all_of(bytes, std::string_view(" 0\0", 3))) return FieldValue{};
  const std::string_view t = trimmed(bytes);
  if (t.size() != 8 || !all_of(t, "0123456789")) return invalid(bytes);
  FieldValue v;
  v.year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  v.month = (t[4] - '0') * 10 + (t[5] - '0');
  v.day = (t[6] - '0') * 10 + (t[7] - '0');
  if (!is_real_date(v.year, v.month, v.day)) return invalid(bytes);
  v.kind = ValueKind::kDate;
  return v;
}

FieldValue decode_logical(const FieldSlot&, std::string_view bytes) {
  const std::string_view t = trimmed(bytes);
  FieldValue v;
  if (t.empty() || all_of(bytes, std::string_view("?\0 ", 3))) return v;
  if (t.size() == 1) {
    v.text = t;
    switch (t[0]) {
      case 'T': case 't': case 'Y': case 'y':
        v.kind = ValueKind::kLogical;
        v.logical = true;
        return v;
      case 'F': case 'f': case 'N': case 'n':
        v.kind = ValueKind::kLogical;
        return v;
      default:
        break;
    }
  }
  return invalid(bytes);
}

// The memo type's pointer. The memo store (dbf/memo_file.h) turns the
// pointer into the memo's text; this codec only knows the pointer: ten
// ASCII digits (dBASE, FoxPro) or a 32-bit little-endian block number
// (Visual FoxPro, 4 bytes), 0 or blank for none.
FieldValue decode_memo_pointer(const FieldSlot& s, std::string_view bytes) {
  if (s.length == 4) {
    const uint32_t block = get_le32(bytes.data());
    return block == 0 || all_of(bytes, "    ") ? FieldValue{} : integer_value(block, 0);
  }
  return decode_text(s, bytes);
}

FieldValue decode_binary(const FieldSlot&, std::string_view bytes) {
  FieldValue v;
  v.kind = ValueKind::kBinary;
  v.text = bytes;
  return v;
}

FieldValue decode_vfp_integer(const FieldSlot&, std::string_view bytes) {
  return integer_value(static_cast<int32_t>(get_le32(bytes.data())), 0);
}

FieldValue decode_dbase7_integer(const FieldSlot&, std::string_view bytes) {
  return integer_value(static_cast<int32_t>(get_be32(bytes.data()) ^ 0x80000000u), 0);
}

FieldValue decode_currency(const FieldSlot&, std::string_view bytes) {
  return integer_value(static_cast<int64_t>(get_le64(bytes.data())), 4);
}

FieldValue decode_vfp_double(const FieldSlot&, std::string_view bytes) {
  const double d = double_of_bits(get_le64(bytes.data()));
  return std::isfinite(d) ? number_value(d) : invalid(bytes);
}

FieldValue decode_dbase7_double(const FieldSlot&, std::string_view bytes) {
  if (all_of(bytes, std::string_view("\0", 1))) return FieldValue{};
  const double d = ordered_double(get_be64(bytes.data()));
  return std::isfinite(d) ? number_value(d) : invalid(bytes);
}

FieldValue decode_vfp_datetime(const FieldSlot&, std::string_view bytes) {
  if (all_of(bytes, std::string_view(" \0", 2))) return FieldValue{};
  const uint32_t day = get_le32(bytes.data());
  if (day == 0) return FieldValue{};
  const FieldValue v = datetime_value(day, get_le32(bytes.data() + 4));
  return v.kind == ValueKind::kInvalid ? invalid(bytes) : v;
}

FieldValue decode_dbase7_timestamp(const FieldSlot&, std::string_view bytes) {
  if (all_of(bytes, std::string_view("\0", 1))) return FieldValue{};
  const double ms = ordered_double(get_be64(bytes.data()));
  if (!std::isfinite(ms) || std::fabs(ms) > 1e15) return invalid(bytes);
  const int64_t since_1970 = static_cast<int64_t>(std::llround(ms - kDbase7MillisAt1970));
  int64_t days = since_1970 / kMillisPerDay;
  int64_t rest = since_1970 % kMillisPerDay;
  if (rest < 0) rest += kMillisPerDay, --days;
  const FieldValue v = datetime_value(days + kJulianOf1970, rest);
  return v.kind == ValueKind::kInvalid ? invalid(bytes) : v;
}

// --- Encoders

bool encode_text_rules(const FieldSlot&, const FieldDesc& field, const Codepage& page, std::string_view text,
                       int this_year, std::string& out, std::string& message) {
  return field_bytes_from_text(field, page, text, this_year, out, message);
}

bool not_a(const FieldDesc& field, std::string_view text, const char* what, std::string& message) {
  const std::string_view t = trimmed(text);
  message = format("Value %.*s is not %s for field %s", static_cast<int>(t.size()), t.data(), what, field.name());
  return false;
}

// A typed decimal number as an integer of `scale` decimals, rounded half
// away from zero. False when it is no number or does not fit in int64.
bool scaled_integer(std::string_view text, int scale, int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  __int128 value = 0;
  int digits = 0, decimals = -1;
  bool round_up = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digits;
    if (decimals >= 0 && decimals >= scale) {
      if (decimals == scale) round_up = c >= '5';
      ++decimals;
      continue;
    }
    value = value * 10 + (c - '0');
    if (value > (static_cast<__int128>(1) << 64)) return false;
    if (decimals >= 0) ++decimals;
  }
  if (digits == 0) return false;
  for (int k = std::max(decimals, 0); k < scale; ++k) value *= 10;
  if (round_up) ++value;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return false;
  out = static_cast<int64_t>(value);
  return true;
}

bool encode_integer(const FieldSlot& s, const FieldDesc& field, const Codepage&, std::string_view text, int,
                    std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  int64_t v = 0;
  if (!t.empty() && !scaled_integer(t, 0, v)) return not_a(field, text, "a whole number", message);
  if (v < INT32_MIN || v > INT32_MAX) {
    message = format("Value %.*s does not fit field %s", static_cast<int>(t.size()), t.data(), field.name());
    return false;
  }
  const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(v));
  if (s.type == 'I' && s.codec->decode == decode_dbase7_integer)
    put_be(bits ^ 0x80000000u, 4, out);
  else
    put_le(bits, 4, out);
  return true;
}

bool encode_currency(const FieldSlot&, const FieldDesc& field, const Codepage&, std::string_view text, int,
                     std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  int64_t v = 0;
  if (!t.empty() && !scaled_integer(t, 4, v)) return not_a(field, text, "a number", message);
  put_le(static_cast<uint64_t>(v), 8, out);
  return true;
}

bool encode_double(const FieldSlot&, const FieldDesc& field, const Codepage&, std::string_view text, int,
                   std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  double d = 0;
  if (!t.empty()) {
    const char* start = t.data() + (t[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(start, t.data() + t.size(), d);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(d))
      return not_a(field, text, "a number", message);
  }
  put_le(bits_of_double(d), 8, out);
  return true;
}

// "date[ T]HH:MM[:SS[.mmm]]", the date as the date rules take it; a date
// alone is midnight; blank is empty (8 zero bytes).
bool encode_datetime(const FieldSlot&, const FieldDesc& field, const Codepage&, std::string_view text,
                     int this_year, std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  if (t.empty()) {
    out.assign(8, '\0');
    return true;
  }
  std::string_view date_part = t, time_part;
  std::size_t cut = t.find_first_of(" T");
  if (cut != std::string_view::npos) {
    date_part = t.substr(0, cut);
    time_part = trimmed(t.substr(cut + 1));
  }
  std::string ymd;
  if (!parse_date(date_part, this_year, 0, ymd) || ymd[0] == ' ')
    return not_a(field, text, "a date and time", message);
  const int year = std::stoi(ymd.substr(0, 4)), month = std::stoi(ymd.substr(4, 2)), day = std::stoi(ymd.substr(6, 2));
  int hour = 0, minute = 0, second = 0, millis = 0;
  if (!time_part.empty()) {
    const std::string tp(time_part);
    char tail = 0;
    int n = std::sscanf(tp.c_str(), "%2d:%2d:%2d.%3d%c", &hour, &minute, &second, &millis, &tail);
    const bool shape = tp.find_first_not_of("0123456789:.") == std::string::npos;
    if (!shape || n < 2 || n > 4 || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
        second < 0 || millis < 0)
      return not_a(field, text, "a date and time", message);
  }
  const uint64_t ms = ((static_cast<uint64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millis;
  put_le(static_cast<uint64_t>(julian_day(year, month, day)) | (ms << 32), 8, out);
  return true;
}

constexpr FieldCodec kCharacter{'C', "text", 0, true, true, true, decode_text, encode_text_rules, ' '};
constexpr FieldCodec kNumeric{'N', "a number", 0, true, true, true, decode_number, encode_text_rules, ' '};
constexpr FieldCodec kFloat{'F', "a number", 0, true, true, true, decode_number, encode_text_rules, ' '};
constexpr FieldCodec kDate{'D', "a date", 0, true, true, true, decode_date, encode_text_rules, ' '};
constexpr FieldCodec kLogical{'L', "a logical value", 0, true, true, true, decode_logical, encode_text_rules, ' '};
// The memo type: its text is the memo store's. Typing into the pointer is
// refused here; the memo store's editor replaces this.
constexpr FieldCodec kMemo{'M', "a memo", 0, true, false, true, decode_memo_pointer, nullptr, ' '};
constexpr FieldCodec kVfpMemo{'M', "a memo", 0, false, false, true, decode_memo_pointer, nullptr, '\0'};
constexpr FieldCodec kVfpInteger{'I', "a whole number", 11, false, true, true, decode_vfp_integer, encode_integer,
                                 '\0'};
constexpr FieldCodec kDbase7Integer{'I', "a whole number", 11, false, true, true, decode_dbase7_integer,
                                    encode_integer, '\0'};
// A new record needs the next number, which the header holds: not written.
constexpr FieldCodec kAutoIncrement{'+', "a whole number", 11, false, false, false, decode_dbase7_integer, nullptr,
                                    '\0'};
constexpr FieldCodec kCurrency{'Y', "a number", 21, false, true, true, decode_currency, encode_currency, '\0'};
constexpr FieldCodec kVfpDouble{'B', "a number", 24, false, true, true, decode_vfp_double, encode_double, '\0'};
constexpr FieldCodec kDbase7Double{'O', "a number", 24, false, false, true, decode_dbase7_double, nullptr, '\0'};
constexpr FieldCodec kDateTime{'T', "a date and time", 19, false, true, true, decode_vfp_datetime, encode_datetime,
                               '\0'};
constexpr FieldCodec kTimestamp{'@', "a date and time", 19, false, false, true, decode_dbase7_timestamp, nullptr,
                                '\0'};
constexpr FieldCodec kVarchar{'V', "text", 0, true, true, true, decode_text, encode_text_rules, '\0'};
constexpr FieldCodec kVarbinary{'Q', "binary data", 8, false, false, true, decode_binary, nullptr, '\0'};
// Pointers to binary memo blocks (G, P; B outside Visual FoxPro): kept as
// they are; a new record points at no block.
constexpr FieldCodec kBlobPointer{'G', "binary data", 8, false, false, true, decode_binary, nullptr, '\0'};
constexpr FieldCodec kDbaseBlobPointer{'B', "binary data", 8, false, false, true, decode_binary, nullptr, ' '};
constexpr FieldCodec kNullFlags{'0', "binary data", 8, false, false, true, decode_binary, nullptr, '\0'};
constexpr FieldCodec kUnknown{'?', "binary data", 8, false, false, false, decode_binary, nullptr, '\0'};

const FieldCodec& codec_for(char type, uint16_t length, TableDialect dialect) {
  const bool vfp = dialect == TableDialect::kVisualFoxPro;
  const bool db7 = dialect == TableDialect::kDbase7;
  switch (type) {
    case 'C': return kCharacter;
    case 'N': return kNumeric;
    case 'F': return kFloat;
    case 'D': return length == 8 ? kDate : kUnknown;
    case 'L': return length == 1 ? kLogical : kUnknown;
    case 'M': return length == 4 ? kVfpMemo : kMemo;
    case 'I': return length != 4 ? kUnknown : db7 ? kDbase7Integer : kVfpInteger;
    case '+': return length == 4 ? kAutoIncrement : kUnknown;
    case 'Y': return length == 8 ? kCurrency : kUnknown;
    case 'B':
      if (vfp) return length == 8 ? kVfpDouble : kUnknown;
      return kDbaseBlobPointer;
    case 'O': return length == 8 ? kDbase7Double : kUnknown;
    case 'T': return length == 8 ? kDateTime : kUnknown;
    case '@': return length == 8 ? kTimestamp : kUnknown;
    case 'V': return vfp ? kVarchar : kUnknown;
    case 'Q': return vfp ? kVarbinary : kUnknown;
    case 'G':
    case 'P': return kBlobPointer;
    case '0': return kNullFlags;
    default: return kUnknown;
  }
}

void append_padded_left(std::string_view text, int width, std::string& out) {
  if (static_cast<int>(text.size()) < width) out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out.append(text);
}

// Writes `n` as exactly `digits` decimal digits (zero-padded) at `p`;
// answers the end.
char* put_digits(unsigned n, int digits, char* p) {
  for (int k = digits - 1; k >= 0; --k, n /= 10) p[k] = static_cast<char>('0' + n % 10);
  return p + digits;
}

// Does any of the n bytes at p need blanking in a line of text (a NUL, a
// control byte, DEL)? Eight bytes a step: this runs for every field `list`
// and the grid show.
bool has_control(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen bytes a step: a byte is a control one when the unsigned
    // minimum of it and 0x1F is itself, or when it is DEL.
    const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    auto test = [&](const char* at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x), _mm_cmpeq_epi8(x, del));
    };
    __m128i found = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) found = _mm_or_si128(found, test(p + k));
    if (k < n) found = _mm_or_si128(found, test(p + n - 16));  // The tail, overlapping.
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k)
      if (static_cast<unsigned char>(p[k]) < 0x20 || p[k] == 0x7F) return true;
    return false;
  }
  uint64_t found = 0;
  auto test = [&](const char* at) {
    uint64_t x;
    std::memcpy(&x, at, 8);
    const uint64_t del = x ^ (ones * 0x7F);
    found |= ((x - ones * 0x20) & ~x) | ((del - ones) & ~del);
  };
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) test(p + k);
  if (k < n) test(p + n - 8);  // The tail, overlapping the last full step.
  return (found & highs) != 0;
}

// Is a plain field's stored value one of its type's empty markers? The last
// byte settles it for nearly every value.
bool plain_is_empty(PlainLayout plain, std::string_view bytes) {
  const char last = bytes.back();
  switch (plain) {
    case PlainLayout::kNumber:
      if (last != ' ' && last != '\t' && last != '*' && last != '\0') return false;
      return number_is_empty(bytes);
    case PlainLayout::kDate:
      if (last != ' ' && last != '0' && last != '\0') return false;
      return all_of(bytes, std::string_view(" 0\0", 3));
    case PlainLayout::kLogical:
      return trimmed(bytes).empty() || all_of(bytes, std::string_view("?\0 ", 3));
    default:
      return false;
  }
}

// The value as text without padding, for every kind but text. Formatted by
// hand into one buffer and appended once: this runs for every binary value
// an export writes.
void append_plain(const FieldValue& v, std::string& out) {
  char buffer[64];
  char* p = buffer;
  switch (v.kind) {
    case ValueKind::kNumber: {
      if (!v.text.empty()) {
        const std::size_t start = out.size();
        out.append(v.text);
        if (v.text.find(',') != std::string_view::npos)
          std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ',', '.');
        return;
      }
      if (v.scale >= 0) {
        const bool negative = v.integer < 0;
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v.integer) : static_cast<uint64_t>(v.integer);
        uint64_t unit = 1;
        for (int k = 0; k < v.scale; ++k) unit *= 10;
        if (negative) *p++ = '-';
        p = std::to_chars(p, buffer + 40, magnitude / unit).ptr;
        if (v.scale > 0) {
          *p++ = '.';
          p = put_digits(static_cast<unsigned>(magnitude % unit), v.scale, p);
        }
      } else {
        p = std::to_chars(buffer, buffer + sizeof buffer, v.number).ptr;
      }
      out.append(buffer, p);
      return;
    }
    case ValueKind::kDate:
    case ValueKind::kDateTime: {
      p = put_digits(static_cast<unsigned>(v.year), 4, p);
      *p++ = '-';
      p = put_digits(static_cast<unsigned>(v.month), 2, p);
      *p++ = '-';
      p = put_digits(static_cast<unsigned>(v.day), 2, p);
      if (v.kind == ValueKind::kDateTime) {
        const unsigned s = static_cast<unsigned>(v.millis) / 1000;
        *p++ = ' ';
        p = put_digits(s / 3600, 2, p);
        *p++ = ':';
        p = put_digits(s / 60 % 60, 2, p);
        *p++ = ':';
        p = put_digits(s % 60, 2, p);
        if (v.millis % 1000 != 0) {
          *p++ = '.';
          p = put_digits(static_cast<unsigned>(v.millis) % 1000, 3, p);
        }
      }
      out.append(buffer, p);
      return;
    }
    case ValueKind::kLogical:
      // The letter as stored (T F Y N), so a CSV round trip keeps it.
      if (v.text.size() == 1)
        out += v.text[0];
      else
        out += v.logical ? 'T' : 'F';
      return;
    default:
      return;
  }
}

}  // namespace

TableDialect dialect_of(uint8_t version) {
  if (version == 0x30 || version == 0x31 || version == 0x32) return TableDialect::kVisualFoxPro;
  if ((version & 0x07) == 0x04) return TableDialect::kDbase7;
  return TableDialect::kDbase;
}

int64_t julian_day(int year, int month, int day) {
  // Days from 1970-01-01 (H. Hinnant's days_from_civil), then Julian.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + doe - 719468 + kJulianOf1970;
}

void civil_from_julian(int64_t julian, int& year, int& month, int& day) {
  const int64_t z = julian - kJulianOf1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (month <= 2 ? 1 : 0);
  year = y < -100000 || y > 100000 ? 0 : static_cast<int>(y);
}

RecordCodec::RecordCodec(const Table& table) : dialect_(dialect_of(table.version())) {
  const int n = table.field_count();
  slots_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const FieldDesc& f = table.field(i);
    FieldSlot s;
    s.codec = &codec_for(f.type(), f.length(), dialect_);
    s.offset = f.offset();
    s.length = f.length();
    s.decimals = f.decimals();
    s.type = f.type();
    s.name = f.name();
    const uint8_t flags = dialect_ == TableDialect::kVisualFoxPro ? f.reserved()[0] : 0;
    s.system = f.type() == '0' || (flags & kFieldSystemFlag) != 0;
    if (f.type() == '0' && null_flags_ < 0) null_flags_ = i;
    slots_.push_back(s);
  }
  if (null_flags_ >= 0) {
    int bit = 0;
    for (int i = 0; i < n; ++i) {
      FieldSlot& s = slots_[static_cast<std::size_t>(i)];
      if (i == null_flags_ || s.system) continue;
      if (s.type == 'V' || s.type == 'Q') s.varying_bit = bit++;
      if ((table.field(i).reserved()[0] & kFieldNullableFlag) != 0) s.null_bit = bit++;
    }
    // Bits past the flags' bytes mean nothing.
    const int room = slots_[static_cast<std::size_t>(null_flags_)].length * 8;
    for (FieldSlot& s : slots_) {
      if (s.varying_bit >= room) s.varying_bit = -1;
      if (s.null_bit >= room) s.null_bit = -1;
    }
  }
  for (FieldSlot& s : slots_) {
    if (s.null_bit >= 0 || s.varying_bit >= 0 || s.system || s.length == 0) continue;
    if (s.codec == &kCharacter) s.plain = PlainLayout::kText;
    if (s.codec == &kNumeric || s.codec == &kFloat) s.plain = PlainLayout::kNumber;
    if (s.codec == &kDate) s.plain = PlainLayout::kDate;
    if (s.codec == &kLogical) s.plain = PlainLayout::kLogical;
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const FieldSlot& s = slots_[i];
    if (s.plain == PlainLayout::kNone || s.offset != end) {
      end = 0;
      marker_ends_.clear();
      break;
    }
    end += s.length;
    if (s.plain != PlainLayout::kText) marker_ends_.emplace_back(static_cast<uint32_t>(end - 1), static_cast<uint32_t>(i));
  }
  plain_size_ = end;
  for (int i = 0; i < n && unwritable_ < 0; ++i)
    if (!slots_[static_cast<std::size_t>(i)].codec->writable) unwritable_ = i;
}

int unwritable_field(const Table& table) { return RecordCodec(table).unwritable_field(); }

std::string_view RecordCodec::field_bytes(const FieldSlot& s, const char* data, std::size_t size) const {
  const std::size_t start = std::min<std::size_t>(s.offset, size);
  return std::string_view(data + start, std::min<std::size_t>(s.length, size - start));
}

bool RecordCodec::is_null(const FieldSlot& s, const char* data, std::size_t size) const {
  if (s.null_bit < 0 || null_flags_ < 0) return false;
  const std::string_view flags = field_bytes(slots_[static_cast<std::size_t>(null_flags_)], data, size);
  const std::size_t byte = static_cast<std::size_t>(s.null_bit / 8);
  return byte < flags.size() && (static_cast<unsigned char>(flags[byte]) >> (s.null_bit % 8) & 1) != 0;
}

FieldValue RecordCodec::value(int i, const char* data, std::size_t size) const {
  const FieldSlot& s = slot(i);
  if (is_null(s, data, size)) return FieldValue{};
  std::string_view bytes = field_bytes(s, data, size);
  if (bytes.size() < s.length) return invalid(bytes);  // A field cut by a short record.
  if (s.varying_bit >= 0 && null_flags_ >= 0 && !bytes.empty()) {
    const std::string_view flags = field_bytes(slots_[static_cast<std::size_t>(null_flags_)], data, size);
    const std::size_t byte = static_cast<std::size_t>(s.varying_bit / 8);
    if (byte < flags.size() && (static_cast<unsigned char>(flags[byte]) >> (s.varying_bit % 8) & 1) != 0)
      bytes = bytes.substr(0, std::min<std::size_t>(static_cast<unsigned char>(bytes.back()), bytes.size() - 1));
  }
  return s.codec->decode(s, bytes);
}

bool RecordCodec::stores_text(int i) const { return slot(i).codec->stores_text; }
bool RecordCodec::typeable(int i) const { return slot(i).codec->typeable && !slot(i).system; }

int RecordCodec::shown_width(int i) const {
  const FieldSlot& s = slot(i);
  return s.codec->shown_width == 0 ? s.length : s.codec->shown_width;
}

std::string_view RecordCodec::expression_text(int i, const char* data, std::size_t size,
                                              std::string& scratch) const {
  const FieldSlot& s = slot(i);
  if (s.codec->stores_text && s.varying_bit < 0 && s.null_bit < 0) return field_bytes(s, data, size);
  scratch.clear();
  const FieldValue v = value(i, data, size);
  const int width = shown_width(i);
  if (s.codec->stores_text) {
    // A varying or nullable text field: its value, blank-padded.
    if (v.kind == ValueKind::kText) scratch.append(v.text.substr(0, static_cast<std::size_t>(width)));
  } else if (v.kind == ValueKind::kNumber) {
    // A double as the shortest text that reads back as it (its decimals
    // are only how Visual FoxPro shows it): nothing is lost through SDF or
    // a calculation.
    std::string plain;
    append_plain(v, plain);
    append_padded_left(plain, width, scratch);
  } else if (v.kind == ValueKind::kDateTime) {
    append_plain(v, scratch);
    scratch.resize(19);
  } else if (v.kind == ValueKind::kBinary) {
    scratch.append(kBinaryShown);
  }
  if (static_cast<int>(scratch.size()) > width) scratch.resize(static_cast<std::size_t>(width));
  scratch.resize(static_cast<std::size_t>(width), ' ');
  return scratch;
}

void RecordCodec::append_shown(int i, const char* data, std::size_t size, std::string& out) const {
  const FieldSlot& s = slot(i);
  const std::size_t start = out.size();
  const std::size_t width = static_cast<std::size_t>(shown_width(i));
  if (s.plain != PlainLayout::kNone && s.offset + std::size_t{s.length} <= size) {
    // The bytes are the shown text unless they are an empty marker or hold
    // a byte to blank; the rest (the text's NUL) as below.
    const char* p = data + s.offset;
    const std::string_view bytes(p, s.length);
    if (plain_is_empty(s.plain, bytes)) {
      out.append(width, ' ');
      return;
    }
    if (!has_control(p, s.length)) {
      out.append(p, s.length);
      return;
    }
  }
  if (s.codec->stores_text) {
    const FieldValue v = value(i, data, size);
    if (s.codec->decode == decode_text) {
      if (v.kind == ValueKind::kText) out.append(v.text.substr(0, width));
    } else if (v.kind != ValueKind::kEmpty) {
      const std::string_view bytes = field_bytes(s, data, size);
      out.append(bytes.substr(0, width));
    }
    // No NUL or control byte reaches a line of text.
    for (std::size_t k = start; k < out.size(); ++k)
      if (static_cast<unsigned char>(out[k]) < 0x20 || out[k] == 0x7F) out[k] = ' ';
  } else if (s.system) {
    // _NullFlags: nothing a person reads.
  } else {
    std::string scratch;
    out.append(expression_text(i, data, size, scratch));
  }
  out.resize(start + width, ' ');
}

bool RecordCodec::shows_as_stored(const char* data, std::size_t size) const {
  if (plain_size_ == 0 || plain_size_ != size || has_control(data, size)) return false;
  // Unless a field holds an empty marker, which its last byte rules out
  // for nearly every value.
  for (const auto& [last, i] : marker_ends_) {
    const FieldSlot& s = slots_[i];
    const char c = data[last];
    const bool maybe = s.plain == PlainLayout::kNumber ? c == ' ' || c == '*'
                       : s.plain == PlainLayout::kDate ? c == ' ' || c == '0'
                                                       : c == ' ' || c == '?';
    if (maybe && plain_is_empty(s.plain, std::string_view(data + s.offset, s.length))) return false;
  }
  return true;
}

void RecordCodec::append_shown_fields(const char* data, std::size_t size, std::string& out) const {
  if (shows_as_stored(data, size)) {
    out.append(data, size);
    return;
  }
  for (int i = 0; i < field_count(); ++i)
    if (!slot(i).system) append_shown(i, data, size, out);
}

FieldValue RecordCodec::append_csv(int i, const char* data, std::size_t size, std::string& out) const {
  const FieldSlot& s = slot(i);
  if (s.plain != PlainLayout::kNone && s.plain != PlainLayout::kText && s.offset + std::size_t{s.length} <= size) {
    // The value straight from the bytes, without the double a number's
    // decoding computes.
    const char* p = data + s.offset;
    const std::string_view bytes(p, s.length);
    FieldValue v;
    if (s.plain == PlainLayout::kNumber) {
      // A number is no empty marker: tested only when the bytes are none.
      std::string_view t;
      bool comma = false;
      if (!number_text(bytes, t, &comma)) return number_is_empty(bytes) ? FieldValue{} : invalid(bytes);
      v.kind = ValueKind::kNumber;
      v.text = t;
      const std::size_t start = out.size();
      out.append(t);
      if (comma) std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ',', '.');
      return v;
    }
    if (plain_is_empty(s.plain, bytes)) return FieldValue{};
    if (s.plain == PlainLayout::kDate) {
      // Eight ASCII digits: every high nibble 3, and still 3 with 6 added.
      uint64_t x;
      std::memcpy(&x, p, 8);
      constexpr uint64_t highs = 0xF0F0F0F0F0F0F0F0ull, threes = 0x3030303030303030ull;
      if ((x & highs) == threes && ((x + 0x0606060606060606ull) & highs) == threes) {
        v.year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        v.month = (p[4] - '0') * 10 + (p[5] - '0');
        v.day = (p[6] - '0') * 10 + (p[7] - '0');
        if (is_real_date(v.year, v.month, v.day)) {
          v.kind = ValueKind::kDate;
          const char text[10] = {p[0], p[1], p[2], p[3], '-', p[4], p[5], '-', p[6], p[7]};
          out.append(text, sizeof text);
          return v;
        }
      }
    }
  }
  const FieldValue v = value(i, data, size);
  if (v.kind != ValueKind::kText) append_plain(v, out);
  return v;
}

void RecordCodec::clear(char* data, std::size_t size) const {
  for (const FieldSlot& s : slots_) {
    const std::size_t start = std::min<std::size_t>(s.offset, size);
    const std::size_t n = std::min<std::size_t>(s.length, size - start);
    std::memset(data + start, s.codec->empty_byte, n);
  }
  if (null_flags_ < 0) return;
  // Every varying field is empty: length 0 in its last byte.
  for (int i = 0; i < field_count(); ++i) settle_flags(i, data, size, true);
}

void RecordCodec::settle_flags(int i, char* data, std::size_t size, bool typed_blank) const {
  const FieldSlot& s = slot(i);
  if (null_flags_ < 0 || (s.null_bit < 0 && s.varying_bit < 0)) return;
  const FieldSlot& f = slot(null_flags_);
  auto set_bit = [&](int bit, bool on) {
    const std::size_t at = f.offset + static_cast<std::size_t>(bit / 8);
    if (at >= size || static_cast<std::size_t>(bit / 8) >= f.length) return;
    const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
    data[at] = static_cast<char>(on ? (static_cast<unsigned char>(data[at]) | mask)
                                    : (static_cast<unsigned char>(data[at]) & ~mask));
  };
  // A value typed makes the field not NULL. A blank leaves its bit as it
  // was: the bit numbering of writers differs (python3-dbf numbers the bits
  // by field position), and a bit set here could make another field NULL
  // for them.
  if (s.null_bit >= 0 && !typed_blank) set_bit(s.null_bit, false);
  if (s.varying_bit >= 0 && s.offset + s.length <= size && s.length > 0) {
    // The value's length: the bytes before the trailing blanks and NULs.
    std::size_t n = s.length;
    while (n > 0 && (data[s.offset + n - 1] == ' ' || data[s.offset + n - 1] == '\0')) --n;
    if (n < s.length) {
      std::memset(data + s.offset + n, '\0', s.length - n);
      data[s.offset + s.length - 1] = static_cast<char>(n);
      set_bit(s.varying_bit, true);
    } else {
      set_bit(s.varying_bit, false);
    }
  }
}

bool RecordCodec::bytes_from_text(int i, const Codepage& page, std::string_view text, int this_year,
                                  std::string& out, std::string& message) const {
  const FieldSlot& s = slot(i);
  // A descriptor for the rules: the field's own type, length and decimals.
  const FieldDesc desc(s.name, s.type, s.length, s.offset, s.decimals);
  if (!typeable(i) || s.codec->encode == nullptr) {
    message = format("Field %s holds %s, which cannot be typed", s.name, s.codec->what);
    return false;
  }
  if (!s.codec->encode(s, desc, page, text, this_year, out, message)) return false;
  return out.size() == s.length;
}

bool RecordCodec::store_text(int i, char* data, std::size_t size, const Codepage& page, std::string_view text,
                             int this_year, std::string& message) const {
  const FieldSlot& s = slot(i);
  // Nothing typed into a field that takes no text leaves it as it is.
  if (!typeable(i) && trimmed(text).empty()) return true;
  std::string bytes;
  if (!bytes_from_text(i, page, text, this_year, bytes, message)) return false;
  if (s.offset + bytes.size() > size) return false;
  std::memcpy(data + s.offset, bytes.data(), bytes.size());
  settle_flags(i, data, size, trimmed(text).empty());
  return true;
}

bool RecordCodec::holds_number(int i) const {
  const FieldSlot& s = slot(i);
  return s.codec->typeable && (s.codec->decode == decode_number || s.codec->decode == decode_vfp_integer ||
                               s.codec->decode == decode_dbase7_integer || s.codec->decode == decode_currency ||
                               s.codec->decode == decode_vfp_double);
}

bool RecordCodec::number_bytes(int i, double value, std::string& out, std::string& message) const {
  const FieldSlot& s = slot(i);
  const FieldDesc desc(s.name, s.type, s.length, s.offset, s.decimals);
  if (s.codec->decode == decode_number) return tally::number_bytes(desc, value, out, message);
  if (!holds_number(i)) {
    message = "Field holds no number";
    return false;
  }
  if (!std::isfinite(value)) return tally::number_bytes(desc, value, out, message);
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (r.ec != std::errc()) {
    message = "Value does not fit the field";
    return false;
  }
  return s.codec->encode(s, desc, Codepage::fallback(), std::string_view(buffer, r.ptr - buffer), 0, out, message);
}

}  // namespace tally
