#include "transfer/export_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "support/error_sink.h"

namespace tally {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks and NULs around a value are padding (NULs: the fill of writers
// that never wrote the field).
bool is_pad(char c) { return c == ' ' || c == '\0'; }

std::string_view unpadded(std::string_view bytes) {
  while (!bytes.empty() && is_pad(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && is_pad(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

bool all_of(std::string_view bytes, char c) {
  return std::all_of(bytes.begin(), bytes.end(), [c](char b) { return b == c; });
}

// [sign] digits [. or , digits] [E [sign] digits] (no exponent in a whole
// number), at least one digit before any exponent; appended to `out`
// without a '+' sign and without leading zeros of the whole part. A fraction
// in a number of no decimals is refused unless it is all zeros, which is
// dropped.
ValueState number_value(std::string_view t, bool integer, std::string& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::size_t whole_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  std::string_view whole = t.substr(whole_start, i - whole_start);
  std::string_view fraction;
  // A decimal comma, as some writers store it, is the point.
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    const std::size_t start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    fraction = t.substr(start, i - start);
  }
  if (whole.empty() && fraction.empty()) return ValueState::kInvalid;
  std::string_view exponent;
  if (!integer && i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    const std::size_t start = ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == digits) return ValueState::kInvalid;
    exponent = t.substr(start, i - start);
  }
  if (i != t.size()) return ValueState::kInvalid;
  if (integer && !all_of(fraction, '0')) return ValueState::kInvalid;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  const bool zero = all_of(whole, '0') && all_of(fraction, '0');
  if (negative && !zero) out += '-';
  if (whole.empty()) {
    out += '0';
  } else {
    out.append(whole);
  }
  if (!integer && !fraction.empty()) {
    out += '.';
    out.append(fraction);
  }
  if (!exponent.empty()) {
    out += 'E';
    if (exponent.front() == '+') exponent.remove_prefix(1);
    out.append(exponent);
  }
  return ValueState::kValue;
}

bool is_ascii(std::string_view bytes) {
  unsigned char any = 0;
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// A binary number's value: exact with its scale (I, +, Y), else the
// shortest text that reads back as the double (B, O).
void append_binary_number(const FieldValue& v, std::string& out) {
  char buffer[64];
  if (v.scale < 0) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.number == 0 ? 0.0 : v.number);
    out.append(buffer, r.ptr);
    return;
  }
  const bool negative = v.integer < 0;
  // The magnitude as unsigned: the most negative value has no positive.
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(v.integer) : static_cast<uint64_t>(v.integer);
  uint64_t unit = 1;
  for (int k = 0; k < v.scale; ++k) unit *= 10;
  if (negative && m != 0) out += '-';
  auto r = std::to_chars(buffer, buffer + sizeof buffer, m / unit);
  out.append(buffer, r.ptr);
  if (v.scale == 0) return;
  out += '.';
  r = std::to_chars(buffer, buffer + sizeof buffer, m % unit);
  out.append(static_cast<std::size_t>(v.scale) - static_cast<std::size_t>(r.ptr - buffer), '0');
  out.append(buffer, r.ptr);
}

// `value` as `width` digits (0 <= value < 10^width).
void append_digits(int value, int width, std::string& out) {
  char digits[4];
  for (int k = width - 1; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// YYYY-MM-DD, and for a date and time HH:MM:SS[.mmm] after a blank. Made
// digit by digit: a formatted print per date is most of an export's time.
void append_date(const FieldValue& v, bool with_time, std::string& out) {
  append_digits(v.year, 4, out);
  out += '-';
  append_digits(v.month, 2, out);
  out += '-';
  append_digits(v.day, 2, out);
  if (!with_time) return;
  const int s = v.millis / 1000;
  out += ' ';
  append_digits(s / 3600 % 100, 2, out);
  out += ':';
  append_digits(s / 60 % 60, 2, out);
  out += ':';
  append_digits(s % 60, 2, out);
  if (v.millis % 1000 != 0) {
    out += '.';
    append_digits(v.millis % 1000, 3, out);
  }
}

// Text in the table's page as UTF-8.
void append_text(std::string_view bytes, const Codepage& page, std::string& out) {
  if (is_ascii(bytes)) {
    out.append(bytes);
  } else {
    page.decode(bytes, out);
  }
}

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger: return "whole number";
    case ColumnKind::kDecimal: return "number";
    case ColumnKind::kDate: return "date";
    case ColumnKind::kTimestamp: return "date and time";
    case ColumnKind::kDouble: return "number";
    case ColumnKind::kLogical: return "logical value";
    default: return "text";
  }
}

}  // namespace

ExportColumn export_column(const RecordCodec& codec, int index, const Codepage& page) {
  const FieldSlot& slot = codec.slot(index);
  ExportColumn c;
  c.field = index;
  c.name = page.decode(slot.name);
  c.type = slot.type;
  c.offset = slot.offset;
  c.length = slot.length;
  c.scale = slot.decimals;
  c.precision = slot.length;
  if (slot.system) {
    c.kind = ColumnKind::kSystem;
    return c;
  }
  switch (slot.type) {
    case 'C':
    case 'V': c.kind = ColumnKind::kText; break;
    case 'N':
    case 'F': c.kind = slot.decimals == 0 ? ColumnKind::kInteger : ColumnKind::kDecimal; break;
    case 'D': c.kind = ColumnKind::kDate; break;
    case 'L': c.kind = ColumnKind::kLogical; break;
    // 32-bit integers: ten digits.
    case 'I':
    case '+':
      c.kind = ColumnKind::kInteger;
      c.precision = 10;
      c.scale = 0;
      break;
    // Currency: a 64-bit count of ten-thousandths, nineteen digits.
    case 'Y':
      c.kind = ColumnKind::kDecimal;
      c.precision = 19;
      c.scale = 4;
      break;
    // A B field is a double in Visual FoxPro, a pointer to binary data in
    // dBASE.
    case 'B': c.kind = codec.holds_number(index) ? ColumnKind::kDouble : ColumnKind::kNone; break;
    case 'O': c.kind = ColumnKind::kDouble; break;
    case 'T':
    case '@': c.kind = ColumnKind::kTimestamp; break;
    case kMemoType:
      c.kind = ColumnKind::kText;
      c.memo = true;
      break;
    // Pictures, binary data, types nobody documents.
    default: c.kind = ColumnKind::kNone; break;
  }
  return c;
}

ValueState export_value(const ExportColumn& column, const FieldValue& value, const Codepage& page,
                        std::string& out) {
  switch (value.kind) {
    case ValueKind::kEmpty: return ValueState::kEmpty;
    case ValueKind::kInvalid:
    case ValueKind::kBinary: return ValueState::kInvalid;
    default: break;
  }
  switch (column.kind) {
    case ColumnKind::kText:
      if (value.kind != ValueKind::kText) return ValueState::kInvalid;
      // The codec ends a text at its first NUL, which no SQL text and no
      // cell could hold.
      append_text(value.text, page, out);
      return ValueState::kValue;
    case ColumnKind::kInteger:
    case ColumnKind::kDecimal:
    case ColumnKind::kDouble: {
      if (value.kind != ValueKind::kNumber) return ValueState::kInvalid;
      // A number stored as text (N, F): made plain from its digits, which
      // a double would round.
      if (!value.text.empty()) return number_value(value.text, column.kind == ColumnKind::kInteger, out);
      if (!std::isfinite(value.number) && value.scale < 0) return ValueState::kInvalid;
      append_binary_number(value, out);
      return ValueState::kValue;
    }
    case ColumnKind::kDate:
      if (value.kind != ValueKind::kDate) return ValueState::kInvalid;
      append_date(value, false, out);
      return ValueState::kValue;
    case ColumnKind::kTimestamp:
      if (value.kind != ValueKind::kDateTime) return ValueState::kInvalid;
      append_date(value, true, out);
      return ValueState::kValue;
    case ColumnKind::kLogical:
      if (value.kind != ValueKind::kLogical) return ValueState::kInvalid;
      out += value.logical ? '1' : '0';
      return ValueState::kValue;
    default: return ValueState::kInvalid;
  }
}

ExportValues::ExportValues(const Table& table, const Codepage& page) : page_(page), codec_(table) {
  for (int i = 0; i < codec_.field_count(); ++i) {
    ExportColumn c = export_column(codec_, i, page);
    if (c.kind == ColumnKind::kSystem) continue;
    if (c.kind == ColumnKind::kNone) {
      report(kNoError, "Field %s (type %c) is left out: its values cannot be exported", c.name.c_str(), c.type);
      continue;
    }
    columns_.push_back(std::move(c));
  }
  warned_.assign(columns_.size(), false);
}

bool ExportValues::value(std::size_t k, const RecordBuffer& buffer, uint32_t record, std::string& out) {
  const ExportColumn& c = columns_[k];
  if (c.memo) {
    std::string problem;
    if (!memo_text(buffer, c.field, memo_, &problem)) {
      if (!warned_[k])
        report(kNoError, "Record %u: memo field %s cannot be read (%s): exported empty",
               static_cast<unsigned>(record), c.name.c_str(), problem.c_str());
      warned_[k] = true;
      return false;
    }
    // Binary data (a picture) is no text: no value.
    const std::string_view text = memo_without_padding(memo_);
    if (memo_is_binary(text) || text.empty()) return false;
    FieldValue v;
    v.kind = ValueKind::kText;
    v.text = text;
    return export_value(c, v, page_, out) == ValueState::kValue;
  }
  const FieldValue v = codec_.value(c.field, buffer.data(), buffer.size());
  const ValueState state = export_value(c, v, page_, out);
  if (state == ValueState::kValue) return true;
  if (state == ValueState::kInvalid && !warned_[k]) {
    warned_[k] = true;
    const std::size_t offset = std::min<std::size_t>(c.offset, buffer.size());
    const std::string_view bytes(buffer.data() + offset, std::min<std::size_t>(c.length, buffer.size() - offset));
    std::string shown;
    page_.decode(unpadded(bytes), shown);
    for (char& ch : shown) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    }
    report(kNoError, "Record %u: field %s holds %s, which is no %s: exported empty", static_cast<unsigned>(record),
           c.name.c_str(), shown.c_str(), kind_name(c.kind));
  }
  return false;
}

}  // namespace tally
