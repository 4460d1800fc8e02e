// A table's upkeep: pack (the deleted records removed), and the code page
// a table is marked with (set_table_codepage, which rewrites one header
// byte and the .cpg file, nothing else). Pack rebuilds the
// table beside the old one and puts it in place with one rename, with its
// indices rebuilt in the same step (Database::hold_table_change, then
// rebuild_indices, which makes the new table and the new index files
// final together through the commit file, db/table_commit.h): a failure
// or a kill leaves the old table and its indices, or the new ones, never
// a mix.
#ifndef TALLY_TRANSFER_TABLE_UPKEEP_H_
#define TALLY_TRANSFER_TABLE_UPKEEP_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tally {

class Codepage;
class Database;

struct PackCounts {
  uint32_t removed = 0;  // Records flagged deleted ("*").
  uint32_t kept = 0;     // Every other record.
};

// What a pack of the loaded table would remove and keep, read from the
// table as it stands. False after a reported read failure ("Problem
// reading record").
bool count_for_pack(Database& db, PackCounts& counts);

// Removes the deleted records of the loaded table (locked exclusive): the
// live ones are written, in their order, to a new table beside it with
// the same header, which then takes the table's place together with every
// index rebuilt. With `map_path`, writes there one line per record of the
// old table: "OLD NEW" (the record's new number) or "OLD -" (removed);
// the map is refused where it would write over a file of the database.
// The memo file is written anew the same way, beside the old one and
// like it (dialect, block size, header): the live records' memos alone, in
// their order, each with its bytes and kind, which takes the old file's
// place with the table and indices (a failure or a kill leaves the old
// three or the new three). Refused when the memo file is unavailable or a
// live record's memo cannot be read ("Record %u field %s: ..."). A table
// with no deleted record and no unused memo block is left untouched.
// False after reporting; then the table, its indices and (once written)
// the map are as they were ("The pack was undone: %s is as it was").
bool pack_table(Database& db, std::string_view map_path, PackCounts& counts);

// Rewrites every character field of every record (deleted ones too) of
// the loaded table (locked exclusive) from its code page into `to`, and
// marks the table so (header byte 29, and the .cpg as set_table_codepage
// writes it), built beside and put in place with the indices rebuilt and
// the new .cpg, as pack is. Refused with nothing changed, naming the first record and
// field, when a character cannot be held in `to` or its bytes there do not
// fit the field; refused when the definition names the table's page
// (CODEPAGE=), which would then be wrong. The text memos are converted
// too, into a memo file written anew as pack writes it (binary memos, G and
// P fields copied as they are); a character of a memo that `to` cannot
// hold refuses the whole change as well. False after reporting.
bool transcode_table(Database& db, const Codepage& to);

// Marks the table at `table_path` as holding text of `page`: byte 29 of
// its header alone changes (0 for a page without a mark of its own), no
// record is touched; TABLE.cpg beside it is written for a page a .cpg
// file names, and a .cpg file that named another page is removed, so that
// no reader is told two pages. The table (copied with the new mark) and
// the .cpg are made beside and put in place together through the commit
// file (db/table_commit.h): a failure or a kill leaves both old or both
// new ("Nothing was changed: %s is as it was"). Takes the table's lock
// exclusive. False after reporting.
bool set_table_codepage(const std::string& table_path, const Codepage& page);

}  // namespace tally

#endif  // TALLY_TRANSFER_TABLE_UPKEEP_H_
