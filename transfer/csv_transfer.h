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
// Values read go through the rules of a typed value (dbf/field_value.h):
// numbers are right-aligned and rounded, dates accept YYYY-MM-DD, YYYYMMDD
// and day/month/year, text is encoded in the table's code page. A value
// those rules refuse ends the import.
#ifndef TALLY_TRANSFER_CSV_TRANSFER_H_
#define TALLY_TRANSFER_CSV_TRANSFER_H_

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

// Appends a record per row of the CSV file `file_name`, read in `encoding`.
// The header row names the fields (ASCII case ignored); a column that names
// no field is reported once ("Column %s is not a field of %s: skipped",
// code 0) and left out; fields without a column are blank. With `overwrite`
// the rows replace the table's records (a new table is built beside it and
// put in place, as sdf_import does), once the file is known to be
// readable. Refuses to read the open table itself. All or nothing: after a
// bad row, or a write that failed, the table is as it was.
//
// A bad row ends the import with a message that names its line (the line
// the row starts on, the header row being line 1), code 1: "Line %u: %s"
// with the refusal of a value, "Line %u: %zu values where the header row
// has %zu", "Line %u: a quoted value is not closed", "Line %u: text after
// the closing quote of a value". The rows before it go with it (the table
// is as it was; a record that cannot be written is reported as "Problem
// saving record"). An empty file is "%s is empty!".
// The indices are not touched: the commands rebuild them afterwards.
bool csv_import(Database& db, bool overwrite, std::string_view file_name, const Codepage& encoding);

}  // namespace tally

#endif  // TALLY_TRANSFER_CSV_TRANSFER_H_
