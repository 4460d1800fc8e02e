// A definition file's text made to follow a change of its table's
// structure (tally alter): the field lines, the index keys and the
// calculations say the fields by their new names, and every other byte of
// the file (comments, prompts, line ends, what follows its field section)
// stays as it was.
//
// Where the definition names a field:
//   - the "N" line of its place on the form;
//   - an INDEX= line's key expression and a "(" line's calculation: a word
//     that is no operator ([NAME] or NAME), the name inside square
//     brackets ([NAME 2 3]), and the string after LU_FIELD when the LU_DBF
//     before it in the same expression names the table itself.
// A renamed field is renamed in each (written in brackets where the new
// name would not read as a field: an operator's name, a leading digit).
// A field whose type, length or decimals change has its "T" and "L" lines
// changed (a "T" line is added after its "N" line when the type changes
// and it had none); an added field is placed on the form's last page, one
// field a row below the last row in use (a full last page gives it a new
// page), at the smallest column of that page's fields.
#ifndef TALLY_DB_DEFINITION_CHANGE_H_
#define TALLY_DB_DEFINITION_CHANGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace tally {

class ExprEnvironment;

// One field of the table before the change and what becomes of it.
struct FieldFate {
  std::string name;      // As the table names it before the change.
  bool dropped = false;
  FieldShape was;        // Its type, length and decimals before.
  FieldShape now;        // Its name, type, length and decimals after (unless dropped).
};

// The places in an expression's text that name a field, in text order.
struct FieldNameUse {
  std::size_t at = 0;      // Where the name starts in the text.
  std::size_t length = 0;  // Its length there.
  enum class Kind { kWord, kBracket, kLookupString } kind = Kind::kWord;
};
// The words, bracket names and (with `names_table` answering true for the
// LU_DBF name) LU_FIELD strings of `text` that would name a field, as the
// parser reads them; operator names in `environment` are none.
std::vector<FieldNameUse> field_name_uses(std::string_view text, const ExprEnvironment& environment,
                                          bool (*names_table)(std::string_view name, const void* context),
                                          const void* context);

// Makes `out` the text `text` of the definition at `definition_path`
// (over the table at `table_path`) changed as the fates and the fields
// `added` (at the end of the table) say. Refuses, reporting and answering
// false with `out` untouched, a dropped field that the definition still
// uses, naming where: "Field %s cannot be dropped: the key of index %s uses
// it (%s)" (field, index file, key), "Field %s cannot be dropped: the
// calculation of field %s uses it (%s)" (field, calculated field, its
// line), "Field %s cannot be dropped: it is on the form (line %d of %s)"
// (field, its "N" line, the definition).
bool change_definition(std::string_view text, std::string_view definition_path, std::string_view table_path,
                       const std::vector<FieldFate>& fates, const std::vector<FieldShape>& added,
                       const ExprEnvironment& environment, std::string& out);

}  // namespace tally

#endif  // TALLY_DB_DEFINITION_CHANGE_H_
