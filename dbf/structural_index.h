// The index another program keeps inside a table's own name: dBASE IV's
// production index (T.MDX) and FoxPro's structural compound index
// (T.CDX). Such a program opens it with the table whenever the header's
// byte 28 has bit 0 set, and trusts it to hold every record's keys.
//
// This program cannot keep such an index up to date, so a table whose
// header names one that is there beside it is read-only here: a record
// changed, added or removed would be missing, stale or misplaced in that
// program's index, which would then show records that are not there and
// miss those that are. A header that names one that is not there (many
// files have the bit set and travel without their index) is no reason.
#ifndef TALLY_DBF_STRUCTURAL_INDEX_H_
#define TALLY_DBF_STRUCTURAL_INDEX_H_

#include <string>
#include <string_view>

namespace tally {

class Table;

// The structural index file beside `table_path` that `table`'s header says
// another program keeps (T.CDX or T.MDX, whatever the case of its name);
// empty when the header names none or none is there.
std::string find_structural_index(std::string_view table_path, const Table& table);

}  // namespace tally

#endif  // TALLY_DBF_STRUCTURAL_INDEX_H_
