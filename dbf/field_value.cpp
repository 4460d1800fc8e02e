/*
 * Turns typed text, or a computed double, into the fixed-width bytes a table field stores. Typed
 * text is dispatched on the field's type to a converter for numbers, dates, logicals or, by
 * default, codepage text. Each converter either fills `out` to the field's length and returns
 * true, or sets `message` and returns false with `out` untouched. Numbers are handled as decimal
 * digit strings, and a double is first printed as such a string, so both sources share one
 * rounding and one width check. Date parsing is separate from fields and yields plain YYYYMMDD
 * text.
 */
#include "dbf/field_value.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "dbf/codepage.h"
#include "dbf/table.h"
#include "support/error_sink.h"

namespace tally {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as digits: [sign] int [. frac], no exponent. False for
// anything else.
struct Decimal {
  bool negative = false;
  // Both parts are views into the scanned text, which must outlive this struct. One of them may be
  // empty, as in "5." or ".5".
  std::string_view whole;
  std::string_view fraction;
};

// The sign is written only when one is present, so `d` must be freshly constructed. The parts may
// be partly filled even when the result is false. A lone sign or point is refused because the last
// test wants at least one digit.
bool scan_decimal(std::string_view text, Decimal& d) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  const std::size_t whole_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  d.whole = text.substr(whole_start, i - whole_start);
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    d.fraction = text.substr(fraction_start, i - fraction_start);
  }
  return i == text.size() && (!d.whole.empty() || !d.fraction.empty());
}

// The number rounded half away from zero to `decimals` places, as the text
// a field holds (no padding): "-12.50", "0", "1235".
std::string rounded(const Decimal& d, int decimals) {
  // Digits of the whole part without leading zeros, then exactly `decimals`
  // digits of the fraction.
  std::string digits;
  // The last digit is kept even when it is zero: "007" gives "7" and "000" gives "0".
  std::size_t lead = 0;
  while (lead + 1 < d.whole.size() && d.whole[lead] == '0') ++lead;
  digits.append(d.whole.empty() ? std::string_view("0") : d.whole.substr(lead));
  const std::size_t whole_digits = digits.size();
  for (int k = 0; k < decimals; ++k)
    digits += static_cast<std::size_t>(k) < d.fraction.size() ? d.fraction[k] : '0';
  // The first dropped digit alone decides, and the sign plays no part, so halves move away from
  // zero: 12.345 to two places holds "1234", drops a 5 and becomes 12.35.
  const bool round_up = static_cast<std::size_t>(decimals) < d.fraction.size() && d.fraction[decimals] >= '5';
  std::size_t extra = 0;
  if (round_up) {
    // The carry runs through whole and fraction as one string. 9.996 to two places is "999", turns
    // to "000" and gains a leading 1; `extra` then moves the point one digit right, giving
    // "10.00".
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      extra = 1;
    } else {
      ++digits[i - 1];
    }
  }
  // Tested after rounding, so -0.004 to two places is stored as "0.00" without a minus sign.
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  std::string out;
  if (d.negative && !zero) out += '-';
  out.append(digits, 0, whole_digits + extra);
  if (decimals > 0) {
    out += '.';
    out.append(digits, whole_digits + extra, std::string::npos);
  }
  return out;
}

// `text` right-aligned in the field, or the refusal when it is too long.
bool right_aligned(const FieldDesc& field, const std::string& text, std::string_view shown, std::string& out,
                   std::string& message) {
  // This check must come before the padding, whose unsigned subtraction would wrap for text longer
  // than the field.
  if (text.size() > field.length()) {
    message = format("Value %.*s does not fit field %s", static_cast<int>(shown.size()), shown.data(), field.name());
    return false;
  }
  out.assign(field.length() - text.size(), ' ');
  out += text;
  return true;
}

bool number_from_text(const FieldDesc& field, std::string_view text, std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  // Blank input is accepted and stored as blanks, which keeps an empty number distinct from 0.
  if (t.empty()) {
    out.assign(field.length(), ' ');
    return true;
  }
  Decimal d;
  if (!scan_decimal(t, d)) {
    message = format("Value %.*s is not a number for field %s", static_cast<int>(t.size()), t.data(), field.name());
    return false;
  }
  return right_aligned(field, rounded(d, field.decimals()), t, out, message);
}

// Days of each month of a common year.
constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// One run of digits at `pos`, after blanks: its value and how many digits.
bool scan_digits(std::string_view text, std::size_t& pos, int& value, int& count) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  const std::size_t start = pos;
  long long v = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    // Growth stops once the value reaches 100000, so a long run cannot overflow. `count` still
    // covers every digit, and parse_date refuses such runs by their count.
    if (v < 100000) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  count = static_cast<int>(pos - start);
  value = static_cast<int>(v);
  return count > 0;
}

// Consumes one character that is neither blank nor digit. Blanks around it are allowed but do not
// separate by themselves: "25 / 12 / 2026" passes, "25 12 2026" does not.
bool scan_separator(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos >= text.size() || is_digit(text[pos])) return false;
  ++pos;
  return true;
}

bool date_from_text(const FieldDesc& field, std::string_view text, int this_year, std::string& out,
                    std::string& message) {
  std::string date;
  // The 0 means there is no earlier year whose century should be kept, so a two-digit year goes
  // through window_year.
  if (!parse_date(text, this_year, 0, date)) {
    const std::string_view t = trimmed(text);
    message = format("Date %.*s is not a valid date for field %s", static_cast<int>(t.size()), t.data(), field.name());
    return false;
  }
  date.resize(field.length(), ' ');
  out = std::move(date);
  return true;
}

bool logical_from_text(const FieldDesc& field, std::string_view text, std::string& out, std::string& message) {
  const std::string_view t = trimmed(text);
  // A blank stays when nothing was typed, and 0 marks an unknown letter. Longer text such as
  // "true" never enters the switch, so its size is tested separately below.
  char letter = ' ';
  if (t.size() == 1) {
    switch (t[0]) {
      case 'T': case 't': letter = 'T'; break;
      case 'F': case 'f': letter = 'F'; break;
      case 'Y': case 'y': letter = 'Y'; break;
      case 'N': case 'n': letter = 'N'; break;
      case '?': letter = '?'; break;
      default: letter = 0; break;
    }
  }
  if (letter == 0 || t.size() > 1) {
    message = format("Value %.*s is not T, F, Y, N or ? for field %s", static_cast<int>(t.size()), t.data(),
                     field.name());
    return false;
  }
  out.assign(field.length(), ' ');
  if (!out.empty()) out[0] = letter;
  return true;
}

bool text_from_text(const FieldDesc& field, const Codepage& codepage, std::string_view text, std::string& out,
                    std::string& message) {
  std::string bytes;
  char32_t refused = 0;
  if (!codepage.encode(text, bytes, &refused)) {
    // U+FFFD as the refused character is taken to mean malformed input, not a character the
    // codepage lacks.
    if (refused == 0xFFFD) {
      message = format("Text for field %s is not valid UTF-8", field.name());
    } else {
      std::string shown;
      append_utf8(refused, shown);
      message = format("Field %s cannot hold the character %s (U+%04X) in codepage %s", field.name(), shown.c_str(),
                       static_cast<unsigned>(refused), std::string(codepage.name()).c_str());
    }
    return false;
  }
  // A character that would be cut in two (UTF-8, double-byte) is left out
  // whole.
  bytes.resize(codepage.fit(bytes, field.length()));
  // Blanks also fill the bytes left free when a character that would not fit whole was dropped.
  bytes.resize(field.length(), ' ');
  out = std::move(bytes);
  return true;
}

}  // namespace

bool is_number_type(char type) { return type == 'N' || type == 'F'; }

// Picks the one year with these last two digits among the hundred ending at `latest`. If `latest`
// is 2046, 46 gives 2046 and 47 gives 2046 - 99 = 1947. Adding 100 before the second remainder
// keeps the distance from being negative.
int window_year(int two_digits, int this_year) {
  const int latest = this_year + kYearWindowAhead;
  int year = latest - ((latest - two_digits) % 100 + 100) % 100;
  return year;
}

bool is_real_date(int year, int month, int day) {
  // The month must be checked before it indexes kMonthDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int days = kMonthDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  return day <= days;
}

int current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

bool parse_date(std::string_view text, int this_year, int keep_century_of, std::string& yyyymmdd) {
  const std::string_view t = trimmed(text);
  if (t.empty()) {
    yyyymmdd.assign(8, ' ');
    return true;
  }
  int year = 0, month = 0, day = 0;
  int year_digits = 0;
  // Eight bare digits are handled first, since the scanner below would take them as a single run
  // and find no separator.
  if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string_view::npos) {
    year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    month = (t[4] - '0') * 10 + (t[5] - '0');
    day = (t[6] - '0') * 10 + (t[7] - '0');
    year_digits = 4;
  } else {
    std::size_t pos = 0;
    int a, b, c, na, nb, nc;
    if (!scan_digits(t, pos, a, na) || !scan_separator(t, pos) || !scan_digits(t, pos, b, nb) ||
        !scan_separator(t, pos) || !scan_digits(t, pos, c, nc))
      return false;
    while (pos < t.size() && is_blank(t[pos])) ++pos;
    if (pos != t.size()) return false;
    // The length of the first run picks the order: "2026-12-25" is read year first, "25/12/2026"
    // day first.
    if (na == 4) {  // year-month-day
      year = a, month = b, day = c, year_digits = na;
      if (nb > 2 || nc > 2) return false;
    } else {  // day/month/year
      if (na > 2 || nb > 2) return false;
      day = a, month = b, year = c, year_digits = nc;
    }
    // Years of three digits, or of more than four, are refused.
    if (year_digits != 4 && year_digits > 2) return false;
  }
  if (year_digits <= 2) {
    // When the digits match the year to keep, its century wins over the window: 26 with 1926 to
    // keep stays 1926.
    year = keep_century_of != 0 && keep_century_of % 100 == year ? keep_century_of : window_year(year, this_year);
  }
  if (!is_real_date(year, month, day)) return false;
  yyyymmdd = format("%04d%02d%02d", year, month, day);
  return true;
}

bool field_bytes_from_text(const FieldDesc& field, const Codepage& codepage, std::string_view text, int this_year,
                           std::string& out, std::string& message) {
  switch (field.type()) {
    case 'N':
    case 'F':
      return number_from_text(field, text, out, message);
    case 'D':
      return date_from_text(field, text, this_year, out, message);
    case 'L':
      return logical_from_text(field, text, out, message);
    default:
      return text_from_text(field, codepage, text, out, message);
  }
}

bool number_bytes(const FieldDesc& field, double value, std::string& out, std::string& message) {
  char buffer[512];
  // Infinities and NaN have no digit form, so they are refused before printing.
  if (!std::isfinite(value)) {
    message = format("Value %s is not a number for field %s", std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf",
                     field.name());
    return false;
  }
  // The shortest text that reads back as the value, then rounded as a typed
  // number is: 2.675 is stored as 2.68 with two decimals, as a person
  // reading the calculation expects.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (r.ec != std::errc()) {
    message = format("Value does not fit field %s", field.name());
    return false;
  }
  const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  Decimal d;
  // The result needs no check: a finite value in fixed notation is an optional minus, digits and
  // perhaps a fraction.
  scan_decimal(text, d);
  const std::string stored = rounded(d, field.decimals());
  return right_aligned(field, stored, text, out, message);
}

}  // namespace tally
