// Spreadsheets: the loaded table's selected records as an .xlsx workbook of
// one sheet, written with libxlsxwriter in its constant-memory mode (a row
// at a time, so the memory used does not grow with the records).
//
// The sheet, named after the table file:
//   - row 1, the header row: the field names in bold, frozen, with an
//     autofilter over every row written;
//   - one row per record, a cell per column of transfer/export_value.h:
//       kText     a text cell (never a formula, whatever it starts with),
//                 its line ends LF as cells have them (CR LF, CR -> LF); a
//                 text longer than a cell's 32767 characters cut to them,
//                 said once per field ("Record %u: field %s holds more than
//                 the %zu characters of a cell: cut to them", code 0)
//       kInteger  a number, format "0"
//       kDecimal  a number, format "0.00..." with the field's decimals; a
//                 number of more than 15 significant digits, which a cell's
//                 number cannot hold exactly, as a text of its digits
//       kDate     a date (the serial day number), format "yyyy-mm-dd"; a
//                 date before 1900-03-01, which the serial numbers of
//                 spreadsheets do not agree on, as its ISO text
//       kDouble   a number, format General
//       kTimestamp a date and time, format "yyyy-mm-dd hh:mm:ss"
//       kLogical  TRUE or FALSE
//     and an empty value an empty cell;
//   - column widths from the field widths (and the names' lengths).
// A sheet holds kMaxSheetRows rows: a selection of more records is
// refused, before anything is written.
#ifndef TALLY_TRANSFER_XLSX_EXPORT_H_
#define TALLY_TRANSFER_XLSX_EXPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tally {

class Database;

// The rows of a sheet, the header row included.
inline constexpr uint32_t kMaxSheetRows = 1048576;

struct XlsxExportOptions {
  // A file the export must not write over besides the table and its
  // indices (the loaded definition); empty for none.
  std::string definition_path;
};

// Writes the workbook of the selected records of `db` (in the order of
// the current index, record order without deleted records when there is
// none) to `file_name`, built beside it and put in place when complete.
// Checked before anything is written: the target (as sql_export checks
// it, and "Cannot write a spreadsheet to %s: it is not a regular file"),
// the criterion, the columns, and the number of records selected ("%u
// records are selected: a sheet holds %u rows below its header row; select
// fewer with a criterion, or export them to CSV or SQL"). A failure of
// libxlsxwriter, or a workbook that does not read back whole
// (transfer/xlsx_check.h), is "Problem writing file %s: %s" (the reason).
// On failure
// nothing is left under `file_name`.
bool xlsx_export(Database& db, std::string_view criterion, std::string_view file_name,
                 const XlsxExportOptions& options);

// The serial day number of a date in spreadsheets (1900-03-01 is 61), for
// dates from 1900-03-01 on.
double xlsx_serial_date(int year, int month, int day);

}  // namespace tally

#endif  // TALLY_TRANSFER_XLSX_EXPORT_H_
