// Moving records between the loaded table and another .dbf table file
// (same layout, dbf/table.h): export of the selected records into a new
// table, and import of another table's records by position or by field
// name. No import converts a field's contents: bytes are copied as stored.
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
// record"); what was appended before stays, and the header counts it.
bool dbf_import(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name);

// As dbf_import, but field by field: each field of the loaded table takes
// the bytes of the source field of the same name (ASCII case ignored), as
// many as the narrower of the two holds, at its start; the rest of the
// field, and every field the source lacks, stays blank.
bool dbf_import_by_name(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name);

}  // namespace tally

#endif  // TALLY_TRANSFER_DBF_TRANSFER_H_
