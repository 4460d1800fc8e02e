#include "transfer/export_value.h"

#include <algorithm>

#include "dbf/codepage.h"
#include "dbf/field_value.h"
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

// [sign] digits [. or , digits] [E [sign] digits] (the exponent only where
// `exponent`), at least one digit before any exponent; appended to `out`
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

ValueState date_value(std::string_view t, std::string& out) {
  if (all_of(t, '0')) return ValueState::kEmpty;
  if (t.size() != 8 || !std::all_of(t.begin(), t.end(), is_digit)) return ValueState::kInvalid;
  const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  const int month = (t[4] - '0') * 10 + (t[5] - '0');
  const int day = (t[6] - '0') * 10 + (t[7] - '0');
  if (!is_real_date(year, month, day)) return ValueState::kInvalid;
  out.append(t.substr(0, 4));
  out += '-';
  out.append(t.substr(4, 2));
  out += '-';
  out.append(t.substr(6, 2));
  return ValueState::kValue;
}

ValueState logical_value(std::string_view t, std::string& out) {
  if (t.size() != 1) return ValueState::kInvalid;
  switch (t[0]) {
    case 'T': case 't': case 'Y': case 'y': out += '1'; return ValueState::kValue;
    case 'F': case 'f': case 'N': case 'n': out += '0'; return ValueState::kValue;
    case '?': return ValueState::kEmpty;
    default: return ValueState::kInvalid;
  }
}

bool is_ascii(std::string_view bytes) {
  unsigned char any = 0;
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

ValueState text_value(std::string_view bytes, const Codepage& page, std::string& out) {
  while (!bytes.empty() && is_pad(bytes.back())) bytes.remove_suffix(1);
  if (bytes.empty()) return ValueState::kEmpty;
  const std::size_t start = out.size();
  if (is_ascii(bytes)) {
    out.append(bytes);
  } else {
    page.decode(bytes, out);
  }
  // No SQL text and no spreadsheet cell can hold a NUL.
  if (out.find('\0', start) != std::string::npos)
    out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\0'), out.end());
  return ValueState::kValue;
}

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger: return "whole number";
    case ColumnKind::kDecimal: return "number";
    case ColumnKind::kDate: return "date";
    case ColumnKind::kLogical: return "logical value";
    default: return "text";
  }
}

}  // namespace

ExportColumn export_column(const FieldDesc& field, int index, const Codepage& page) {
  ExportColumn c;
  c.field = index;
  c.name = page.decode(field.name());
  c.type = field.type();
  c.offset = field.offset();
  c.length = field.length();
  c.scale = field.decimals();
  switch (field.type()) {
    case 'N':
    case 'F':
      c.kind = field.decimals() == 0 ? ColumnKind::kInteger : ColumnKind::kDecimal;
      break;
    case 'D': c.kind = ColumnKind::kDate; break;
    case 'L': c.kind = ColumnKind::kLogical; break;
    case 'C': c.kind = ColumnKind::kText; break;
    case kMemoType:
      c.kind = ColumnKind::kText;
      c.memo = true;
      break;
    // Memo pointers, binary numbers, dates and times, pictures: bytes that
    // are no text.
    default: c.kind = ColumnKind::kNone; break;
  }
  return c;
}

ValueState export_value(const ExportColumn& column, std::string_view bytes, const Codepage& page,
                        std::string& out) {
  if (column.kind == ColumnKind::kText) return text_value(bytes, page, out);
  const std::string_view t = unpadded(bytes);
  if (t.empty()) return ValueState::kEmpty;
  switch (column.kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kDecimal:
      if (all_of(t, '*')) return ValueState::kEmpty;
      return number_value(t, column.kind == ColumnKind::kInteger, out);
    case ColumnKind::kDate: return date_value(t, out);
    case ColumnKind::kLogical: return logical_value(t, out);
    default: return ValueState::kInvalid;
  }
}

ExportValues::ExportValues(const Table& table, const Codepage& page) : page_(page) {
  for (int i = 0; i < table.field_count(); ++i) {
    ExportColumn c = export_column(table.field(i), i, page);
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
    if (memo_is_binary(memo_)) return false;
    return export_value(c, memo_, page_, out) == ValueState::kValue;
  }
  const std::size_t offset = std::min<std::size_t>(c.offset, buffer.size());
  const std::string_view bytes(buffer.data() + offset, std::min<std::size_t>(c.length, buffer.size() - offset));
  const ValueState state = export_value(c, bytes, page_, out);
  if (state == ValueState::kValue) return true;
  if (state == ValueState::kInvalid && !warned_[k]) {
    warned_[k] = true;
    std::string shown;
    page_.decode(unpadded(bytes), shown);
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    report(kNoError, "Record %u: field %s holds %s, which is no %s: exported empty", static_cast<unsigned>(record),
           c.name.c_str(), shown.c_str(), kind_name(c.kind));
  }
  return false;
}

}  // namespace tally
