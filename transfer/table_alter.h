// Changing a table's structure with its data carried over (tally alter),
// for a table without a definition of its own: the new table is built
// beside the old one and put in place with one rename.
#ifndef TALLY_TRANSFER_TABLE_ALTER_H_
#define TALLY_TRANSFER_TABLE_ALTER_H_

#include <string>
#include <vector>

namespace tally {

struct AlterSteps {
  std::vector<std::string> add;     // "PHONE C(15)", "PAID L", "BORN D"
  std::vector<std::string> drop;    // "FAX"
  std::vector<std::string> rename;  // "CITY=TOWN"
  std::vector<std::string> change;  // "AMOUNT N(12,3)"
};

// Alters the table at `table_path` (locked exclusive for the run): fields
// renamed, changed (type, length, decimals), dropped, added at the end, in
// that order. A kept field of the same type, length and decimals keeps its
// bytes; any other takes its old value through the typed-value rules of
// its new type (dbf/field_value.h), as if typed. A value that does not fit
// refuses the whole change, naming its record and field, with nothing
// changed; so does a step that names no field, a name taken twice, a type
// a new field cannot have (C N F D L). False after reporting.
bool alter_table(const std::string& table_path, const AlterSteps& steps);

}  // namespace tally

#endif  // TALLY_TRANSFER_TABLE_ALTER_H_
