// Guards that keep a transfer from destroying the database it works on: an
// export must not write over a file the loaded database uses, and
// an import must not read the open table itself (with "overwrite" it would
// empty the very file it then reads).
//
// Files are compared as files (device and inode), not by the spelling of
// their names, so "./T.DBF", "sub/../T.DBF" and a link to T.DBF are all the
// table. A file that does not exist yet is none of them.
#ifndef TALLY_TRANSFER_FILE_GUARD_H_
#define TALLY_TRANSFER_FILE_GUARD_H_

#include <string_view>

namespace tally {

class Database;

// True when `path` may be written by an export of `db`: the database's
// output guard (Database::output_guard) allows it; otherwise that guard has
// reported why.
bool export_target_allowed(const Database& db, std::string_view path);

// True when `path` may be read by an import into `db`. Otherwise reports
// "Cannot import from %s: it is the open table" (code 1).
bool import_source_allowed(const Database& db, std::string_view path);

}  // namespace tally

#endif  // TALLY_TRANSFER_FILE_GUARD_H_
