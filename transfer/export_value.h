// What a field's stored bytes are as a typed value, for the exports that
// hand values to programs with types of their own (SQL, spreadsheets): the
// column type each field becomes, and each record's value of it, or none
// (NULL, an empty cell). The bytes are read by the field's codec
// (dbf/field_codec.h), which knows each type's layout and empty markers;
// this decides the column and the plain text of the value.
//
//   field               column      value (UTF-8 text)
//   C, V                kText       the text decoded from the table's page, as
//                                   the codec cuts it; NULs dropped
//   N, F, decimals 0    kInteger    [-]digits, sign and leading zeros made
//                                   plain; a fraction of zeros dropped, any
//                                   other fraction invalid
//   N, F, decimals s    kDecimal    [-]digits[.digits][E[-]digits] as stored,
//                                   made plain, a decimal comma a point
//   I, + (32 bits)      kInteger    the integer
//   Y                   kDecimal    the currency, 4 decimals
//   B (Visual FoxPro), O kDouble    the shortest text that reads back as it
//   D                   kDate       YYYY-MM-DD
//   T, @                kTimestamp  YYYY-MM-DD HH:MM:SS[.mmm]
//   L                   kLogical    "1" (T t Y y) or "0" (F f N n)
// Every empty marker of the codec, and a NULL of FoxPro's _NullFlags, has
// no value. A value that is neither valid nor empty (a number "12a", a date
// 20230231, a logical X, a fraction in a field of no decimals) has no
// value either; ExportValues reports it once per field, naming the first
// record, so that nothing is lost silently. A memo field (M) is a text
// column of its memo's text (dbf/memo_file.h; binary data has no value);
// a memo that cannot be read has no value, reported once. Fields whose
// values are not read here (binary data and pictures, types nobody
// documents) are left out of the columns, each with one message; the
// system field _NullFlags, no user data, without one.
//
// Every export of typed values decides types and values here and nowhere
// else.
#ifndef TALLY_TRANSFER_EXPORT_VALUE_H_
#define TALLY_TRANSFER_EXPORT_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/field_codec.h"

namespace tally {

class Codepage;
class RecordBuffer;
class Table;

enum class ColumnKind {
  kText, kInteger, kDecimal, kDouble, kDate, kTimestamp, kLogical,
  kNone,    // values not read here: left out, said so
  kSystem,  // _NullFlags: left out
};

struct ExportColumn {
  int field = 0;         // The field's index in the table.
  std::string name;      // The field's name decoded from the table's page.
  char type = 'C';       // The field's type letter.
  ColumnKind kind = ColumnKind::kText;
  uint32_t offset = 0;   // Of the field in the record data.
  uint16_t length = 0;   // Bytes of the field: the width of the column.
  int scale = 0;         // Decimals of a number.
  // Digits a number column needs: the field's width for N and F, the
  // widest value for the binary types.
  int precision = 0;
  bool memo = false;     // A memo field: its text (kText) is the memo's.
};

// The column field `index` of `codec`'s table becomes.
ExportColumn export_column(const RecordCodec& codec, int index, const Codepage& page);

enum class ValueState { kValue, kEmpty, kInvalid };

// The value the codec read for `column`, appended to `out` when kValue (as
// the table above shows). Nothing is appended otherwise.
ValueState export_value(const ExportColumn& column, const FieldValue& value, const Codepage& page,
                        std::string& out);

// The columns of a loaded table and the value of each in the record
// buffer, with the reports the table above promises.
class ExportValues {
 public:
  // Reports each field left out: "Field %s (type %c) is left out: its
  // values cannot be exported" (code 0).
  ExportValues(const Table& table, const Codepage& page);
  ExportValues(const ExportValues&) = delete;
  ExportValues& operator=(const ExportValues&) = delete;

  const std::vector<ExportColumn>& columns() const { return columns_; }

  // The value of column k in `buffer` (record `record`, for the message)
  // appended to `out`; false when it has none. The first invalid value of
  // a column is reported: "Record %u: field %s holds %s, which is no %s:
  // exported empty" (code 0).
  bool value(std::size_t k, const RecordBuffer& buffer, uint32_t record, std::string& out);

 private:
  const Codepage& page_;
  RecordCodec codec_;
  std::vector<ExportColumn> columns_;
  std::vector<bool> warned_;  // Per column: has an invalid value been reported?
  std::string memo_;          // A memo's text, reused.
};

}  // namespace tally

#endif  // TALLY_TRANSFER_EXPORT_VALUE_H_
