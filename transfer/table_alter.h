// Changing a table's structure with its data carried over (tally alter,
// "Modify structure..."): the new table is built beside the old one, its
// indices rebuilt and its definition's field lines made to follow
// (db/definition_change.h), and all of them are put in place in one
// all-or-nothing step (Database::begin_structure_replacement, then
// rebuild_indices, which makes the new table, the new index files and the
// new definition final together through the commit file,
// db/table_commit.h): a failure or a kill leaves the old set or the new
// set, never a mix.
#ifndef TALLY_TRANSFER_TABLE_ALTER_H_
#define TALLY_TRANSFER_TABLE_ALTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace tally {

struct AlterSteps {
  std::vector<std::string> add;     // "PHONE C(15)", "PAID L", "BORN D"
  std::vector<std::string> drop;    // "FAX"
  std::vector<std::string> rename;  // "CITY=TOWN"
  std::vector<std::string> change;  // "AMOUNT N(12,3)"
};

// A field of the table after the change, and where its values come from.
struct AlteredField {
  FieldShape shape;
  int source = -1;  // The old field carried into it, or -1 (a new field, blank).
};

// What an alter of the loaded table would make: its fields in order, and
// the fields dropped. Steps apply renamed, changed (type, length,
// decimals), dropped, added at the end, in that order. False, reported,
// for a step that names no field, a name taken twice, a type a new field
// cannot have (C N F D L), a length or decimals out of range, a change to
// or from a memo field, or a table that would keep no field.
struct AlterPlan {
  std::vector<AlteredField> fields;
  std::vector<std::string> dropped;
};
bool plan_alter(const Database& db, const AlterSteps& steps, AlterPlan& plan);

// What alter_table would refuse before writing anything (plan_alter's
// refusals, a table it cannot alter, the definition's refusals of a
// dropped field still in use), with nothing written: true, with the plan,
// when it would go ahead.
bool check_alter(const Database& db, const AlterSteps& steps, AlterPlan& plan);

// The text of `plan` for a confirmation: one line per change ("Add PHONE
// C(15)", "Drop FAX", "Rename CITY to TOWN", "Change AMOUNT N(10,2) to
// N(12,3)"); empty when it changes nothing.
std::vector<std::string> describe_alter(const Database& db, const AlterPlan& plan);

// Alters the loaded table (loaded with its lock exclusive): a kept field
// of the same type, length and decimals keeps its bytes (a memo field its
// memo); any other takes its old value through the typed-value rules of
// its new type (dbf/field_value.h), as if typed. Deleted records stay, and
// stay deleted. A definition (not a bare table) has its field lines,
// index keys and calculations changed to follow, a dropped field that it
// uses refused (change_definition's messages). A value that does not fit
// refuses the whole change, naming its record and field; a cancel stops
// it the same way ("Cancelled"). After a refusal before anything was written the files are
// untouched; after a later failure, undone: "Nothing was changed: %s, its
// indices and its definition are as they were" (the table name; "%s is as
// it was" for a bare table). False after reporting.
// Afterwards the Database holds the new structure (after a failure, the
// old one).
bool alter_table(Database& db, const AlterSteps& steps);

}  // namespace tally

#endif  // TALLY_TRANSFER_TABLE_ALTER_H_
