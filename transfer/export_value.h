// What a field's stored bytes are as a typed value, for the exports that
// hand values to programs with types of their own (SQL, spreadsheets): the
// column type each field becomes, and each record's value of it, or none
// (NULL, an empty cell).
//
//   field           column    value (UTF-8 text)              empty (no value)
//   C and others    kText     the text decoded from the       blanks; NULs
//   of text                   table's page, trailing blanks
//                             and NULs off, NULs inside
//                             dropped
//   N, F, scale 0   kInteger  [-]digits, leading zeros off    blanks, NULs, a
//   N, F, scale s   kDecimal  [-]digits[.digits][E[-]digits]  fill of '*' (GDAL
//                             as stored, sign and zeros       writes one for a
//                             made plain, a decimal comma     value too wide)
//                             a point
//   D               kDate     YYYY-MM-DD                      blanks, NULs,
//                                                             00000000
//   L               kLogical  "1" (T t Y y) or "0" (F f N n)  blank, NUL, ?
//
// A value that is neither valid nor empty (a number "12a", a date 20230231,
// a logical X, a fraction in a field of no decimals) has no value either;
// ExportValues reports it once per field, naming the first record, so that
// nothing is lost silently. Fields whose bytes cannot be read as values
// here (binary types) are left out of the columns, each with one message.
// A memo field (M) is a text column of its memo's text (dbf/memo_file.h);
// a memo that cannot be read has no value, reported once.
//
// Every export of typed values decides types and values here and nowhere
// else.
#ifndef TALLY_TRANSFER_EXPORT_VALUE_H_
#define TALLY_TRANSFER_EXPORT_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally {

class Codepage;
class FieldDesc;
class RecordBuffer;
class Table;

enum class ColumnKind { kText, kInteger, kDecimal, kDate, kLogical, kNone };

struct ExportColumn {
  int field = 0;         // The field's index in the table.
  std::string name;      // The field's name decoded from the table's page.
  char type = 'C';       // The field's type letter.
  ColumnKind kind = ColumnKind::kText;
  uint32_t offset = 0;   // Of the field in the record data.
  uint16_t length = 0;   // Bytes of the field: the width of the column.
  int scale = 0;         // Decimals of a number.
  bool memo = false;     // A memo field: its text (kText) is the memo's.
};

// The column `field` becomes; kind kNone when its values cannot be read.
ExportColumn export_column(const FieldDesc& field, int index, const Codepage& page);

enum class ValueState { kValue, kEmpty, kInvalid };

// The value of `column` in the field bytes `bytes`, appended to `out` when
// kValue (as the table above shows). Nothing is appended otherwise.
ValueState export_value(const ExportColumn& column, std::string_view bytes, const Codepage& page,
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
  std::vector<ExportColumn> columns_;
  std::vector<bool> warned_;  // Per column: has an invalid value been reported?
  std::string memo_;          // A memo's text, reused.
};

}  // namespace tally

#endif  // TALLY_TRANSFER_EXPORT_VALUE_H_
