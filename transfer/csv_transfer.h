// CSV files: the loaded table's records as comma-separated values that
// spreadsheets, databases and scripts read, and back.
//
// File (RFC 4180):
//   - line 1, the header row: the table's field names in field order;
//   - one row per record: its fields in the same order;
//   - rows end in CR LF; a value that holds a comma, a quote, a CR or an LF
//     is quoted ("..."), a quote inside doubled;
//   - text in UTF-8 unless another code page is named (no byte order mark
//     is written; one at the start of a file read is skipped).
//
// Values written, by field type:
//   C and others  the bytes without trailing blanks, decoded from the table's
//                 code page
//   N, F          the number as stored, without its blanks
//   D             YYYY-MM-DD for a stored YYYYMMDD; empty for a blank date;
//                 anything else as stored, without blanks
//   L             the letter as stored; empty for a blank
// Values read go through the rules of a typed value (the field's codec,
// dbf/field_codec.h, over dbf/field_value.h): numbers are right-aligned and
// rounded, dates accept YYYY-MM-DD, YYYYMMDD and slashed dates, text is
// encoded in the table's code page. A value those rules refuse ends the
// import, and so does a text longer than its C field ("Line %u: the text of
// field %s is longer than its %u characters"; trailing blanks do not count),
// which the typed-value rules would cut. Before them, what other programs write is taken as they mean it:
//   separator   ',' unless told; when not told, the one of ',', ';' and tab
//               that splits the header row into the most names of fields
//               (',' first on a tie), said on stderr when it is not ',':
//               European spreadsheets write ';', others tabs
//   N, F        also an exponent ("1.5e+001"); kept as written when it fits
//               the field but not at the field's decimals
//   L           true/false, t/f, yes/no, y/n, on/off, 1/0, .T./.F. in any
//               case (as T/F, Y/N), ? for unknown
//   D           a timestamp whose time is midnight ("2024-03-14 00:00:00",
//               "...T00:00", fractions and a zone allowed) as its date;
//               slashed dates in the --date-order (day/month/year unless
//               told); ISO (a four-digit first number) always
//   N, F        a decimal comma ("1234,56") with --decimal-comma, the
//               default with ';' as the separator
//   header      a name followed by LibreOffice's type and width ("NAME,C,20")
//               names the field NAME
// A file read without a named code page must be valid UTF-8: one that is
// not is refused whole with a message that suggests the page, so that no
// Latin-1 text is ever stored as mojibake.
#ifndef TALLY_TRANSFER_CSV_TRANSFER_H_
#define TALLY_TRANSFER_CSV_TRANSFER_H_

#include <optional>
#include <string_view>

namespace tally {

class Codepage;
class Database;

// Writes the header row and a row for every selected record of `db`, in the
// order of the current index (record order without deleted records when
// there is none, as the SDF export), to the file `file_name` (created or
// emptied), its text in `encoding`. An empty criterion selects every
// record; one that does not parse is reported by the parser and nothing is
// written. Refuses to write over the open table or one of its index files.
// Reports "Problem writing file %s" when a write fails, and "Record %u:
// field %s holds a character that %s cannot hold" (record number, field,
// encoding) when a text does not go into `encoding`; the export ends there.
bool csv_export(Database& db, std::string_view criterion, std::string_view file_name, const Codepage& encoding);

// The order of the three numbers of a slashed date (01/02/96).
enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

// How to read a CSV file that another program wrote.
struct CsvReadOptions {
  // The file's page; nullptr: UTF-8. A file read as UTF-8 that is not
  // valid UTF-8 is refused.
  const Codepage* encoding = nullptr;
  // ',' ';' '\t' or another byte; 0: found from the header row.
  char separator = 0;
  // Unset: day/month/year, and the first date the other order would read
  // too is noticed on the sink (code 0), once.
  std::optional<DateOrder> date_order;
  // 1: ',' is the decimal mark of numbers; 0: '.'; -1: ',' exactly when
  // the separator is ';'.
  int decimal_comma = -1;
};

// Appends a record per row of the CSV file `file_name`, read as `options`
// say. The header row names the fields (ASCII case ignored); the columns
// that name no field are reported once, together ("Column %s is not a
// field of %s: skipped", or "Columns %s are not fields of %s: skipped"
// with the names between commas, code 0), and left out; fields without a
// column are blank. A header row that names no field at all is refused
// before anything is changed, with or without `overwrite`: "No column of
// %s names a field of %s: nothing was imported" (code 1). With `overwrite`
// the rows replace the table's records (a new table is built beside it and
// put in place, as sdf_import does), once the file is known to be
// readable. Refuses to read the open table itself. All or nothing: after a
// bad row, or a write that failed, the table is as it was.
//
// A bad row ends the import with a message that names its line (the line
// the row starts on, the header row being line 1), code 1: "Line %u: %s"
// with the refusal of a value, "Line %u: %zu values where the header row
// has %zu", "Line %u: a quoted value is not closed", "Line %u: text after
// the closing quote of a value", "Line %u of %s is not UTF-8 text: name its
// code page (--encoding %s)" with a page that holds what the line holds. A
// record that cannot be written is reported as "Problem saving record". An
// empty file is "%s is empty!". The indices are not touched: the commands
// rebuild them afterwards.
bool csv_import(Database& db, bool overwrite, std::string_view file_name, const CsvReadOptions& options);
// The same for a file in `encoding`, with the other options left as they
// default.
bool csv_import(Database& db, bool overwrite, std::string_view file_name, const Codepage& encoding);

}  // namespace tally

#endif  // TALLY_TRANSFER_CSV_TRANSFER_H_
