// Moving records between the loaded table and another .dbf table file
// (same layout, dbf/table.h): export of the selected records into a new
// table, and import of another table's records by position or by field
// name. The export and the import by position copy bytes as stored; the
// import by name converts what needs it (below).
//
// The imports read the source with a Table and RecordBuffer of its own, so
// their criterion is parsed against the source's fields and tested on each
// source record. Both imports skip source records marked deleted; every
// record they append is live (blank flag).
//
// Every failure is reported through the ErrorSink where it happens (or by
// the layer below), and the operation answers false; reasons that leave no
// message are named below. None of them rebuilds the indices: the commands
// do that after both imports.
#ifndef TALLY_TRANSFER_DBF_TRANSFER_H_
#define TALLY_TRANSFER_DBF_TRANSFER_H_

#include <string_view>

namespace tally {

class Database;

// Writes a new table `file_name` with the loaded table's header (version,
// date, reserved bytes and field descriptors as held in memory) and the
// selected records in the order of the current index (record order without
// deleted records when there is none), numbered from 1, each with its
// deletion flag. Refuses to write over the open table or one of its index
// files. Whatever fails after the header is written, the new file stays a
// valid table whose record count is that of the records written; a failed
// write reports "Problem saving record". An empty table (no record to
// visit) gives a valid empty table and answers false without a message; a
// selection of none succeeds.
bool dbf_export(Database& db, std::string_view criterion, std::string_view file_name);

// Appends every live, selected record of the table `file_name`, record by
// record: the source's data bytes, cut to the loaded table's record or
// padded with blanks. With `overwrite` the loaded table is first emptied
// (after the source's header and the criterion have been read). Refuses to
// read the open table itself. Stops at a source record that cannot be read
// (no message) or a record that cannot be written ("Problem saving
// record"); all or nothing, the table is then as it was. The text is
// copied as it is, so a source in another code page than the loaded
// table's is refused before anything changes: "Cannot import %s by
// position: its text is in %s, that of %s in %s; an import by field name
// converts it". A source that names no page (no mark, no .cpg) is taken to
// be in the loaded table's.
bool dbf_import(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name);

// As dbf_import, but field by field: each field of the loaded table takes
// the value of the source field of the same name (ASCII case ignored);
// every field the source lacks stays blank. A field of the same type,
// width and decimals (and for C the same page) takes the bytes as stored;
// between the typed fields (C, N, F, D, L) the value goes through
// field_bytes_from_text (dbf/field_value.h) for the loaded field: numbers
// re-aligned and rounded, text from the source's page into the table's,
// dates and logicals as typed. Refused whole, nothing appended, with
// "Record %u of %s: %s" (source record, source file, the rule's refusal)
// or "Record %u of %s: the text of field %s is longer than the %u
// characters of field %s". Other pairs of fields whose bytes mean different
// things (a Visual FoxPro I, Y, T or B and an N, C or D, a NULL) go through
// the two tables' field codecs (dbf/field_codec.h) as text.
bool dbf_import_by_name(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name);

}  // namespace tally

#endif  // TALLY_TRANSFER_DBF_TRANSFER_H_
