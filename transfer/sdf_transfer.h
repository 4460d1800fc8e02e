// SDF files: table records as plain text lines, and the three operations
// that move records between them and the loaded table.
//
// SDF file (DOS text: lines end in CR LF on disk, Ctrl-Z ends the file):
//   - no header line, no separators, no quoting;
//   - each line is the data part of one record, the deletion flag left out:
//     the fields in table order at their fixed widths, as stored (character
//     fields blank-padded, numbers right-aligned text, dates eight digits,
//     logicals one letter). A line has record_length - 1 characters.
//   - a line is one record however long it is: what a line holds past the
//     record's data is cut (a shorter line is padded with blanks), and a
//     line is never taken for two.
//
// Record-specific SDF file (DOS text):
//   line 1, the layout line, white-space separated:
//       INDEXFILE KEYSTART KEYLENGTH { FIELD START LENGTH }
//     names are runs of non-blank characters, columns count from 1, numbers
//     are decimal. The index file indexes the loaded table.
//   every further line is a data line: its KEYLENGTH characters from column
//     KEYSTART are a key of that index; each FIELD's columns hold that
//     field's new text. A data line keeps its line end, which counts in its
//     length; it is read as far as the layout's columns reach, however long
//     (at least kSdfLineLimit characters).
//
// Every failure is reported through the ErrorSink where it happens; the
// operations answer false. None of them rebuilds the indices: the commands
// do that after sdf_import.
#ifndef TALLY_TRANSFER_SDF_TRANSFER_H_
#define TALLY_TRANSFER_SDF_TRANSFER_H_

#include <cstddef>
#include <string_view>

namespace tally {

class Database;

// Characters read at a time from a line of an SDF or record-specific SDF
// file, line end included (the least a line is read to; see above).
inline constexpr std::size_t kSdfLineLimit = 4999;

// Writes the data of every selected record of `db`, in the order of the
// current index (record order without deleted records when there is none),
// one line each, to the file `file_name` (created or emptied). An empty
// criterion selects every record; one that does not parse is reported by
// the parser and nothing is written. Refuses (before opening the file) to
// write over the open table or one of its index files. A failed write
// reports "Problem writing file %s" and ends the export; the lines written
// stay. An empty table (no record to visit) leaves an empty file and
// answers false without a message; a selection of none succeeds.
bool sdf_export(Database& db, std::string_view criterion, std::string_view file_name);

// Appends one record per line of `file_name`: the record's data is the line
// without its line end, cut to the record or padded with blanks; the flag
// is blank. With `overwrite` the records replace the table's (the import
// builds a new table file beside it, put in place when complete), once the
// file is known to be readable. Refuses to read the open table itself. All
// or nothing: a record that cannot be written reports "Problem saving
// record", a source that cannot be read to its end "Problem reading file
// %s", and the table is then left as it was. What was imported is flushed
// to the disk before the import succeeds.
bool sdf_import(Database& db, bool overwrite, std::string_view file_name);

// Updates the records found by key through the index the layout line names,
// line by line (see the file format above). A data line too short for its
// key is skipped; a field whose start lies past the line's end ends the
// fields taken from that line; a field that runs past it takes what is
// there, its line end stored as a blank. Messages (code 1): "%s is empty!"
// (file name), "%s has bad first line:\n %s" (file name, line; also for a
// column below 1 or a negative length), "Unrecognised field name %s in %s",
// "No match for key: %s, in line: %s", "Problem reading record", "Problem
// saving record"; the index's own "Could not open index file %s". The first
// failure ends the import; lines before it stay applied. When an update
// changed the key of a record for any index, every index is rebuilt at the
// end (rebuild_indices), after a failure too; otherwise they are untouched.
bool sdf_import_by_key(Database& db, std::string_view file_name);

// The two ends of an import into the loaded table. begin_import: with
// `overwrite`, starts the table anew beside the old one (a header with no
// records; Database::begin_table_replacement), else nothing. end_import:
// when `ok`, flushes the table and, after an overwrite, puts the new one in
// place; otherwise goes back to the old table. Answers whether the import
// succeeded. The indices are left as they are, for the caller to rebuild.
bool begin_import(Database& db, bool overwrite);
bool end_import(Database& db, bool ok);

}  // namespace tally

#endif  // TALLY_TRANSFER_SDF_TRANSFER_H_
