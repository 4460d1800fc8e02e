// Reading a definition file (.hdc) into plain values: the settings, the
// INDEX= lines and the entries of the field section, exactly as written.
// What the entries mean for a table (field lookup, lengths, editors) is
// decided by Database::load_definition and create_table_from_definition.
//
// Definition file. A DOS text file read line by line (lines of at most 1999
// characters; a longer line comes in pieces, each taken as a line). Leading
// white space is skipped before a line is examined; keywords are matched
// case-sensitively at the start of the line.
//
// Settings section, up to the first line that starts with "N"; any other
// line is a comment. Repeated keywords overwrite; every INDEX= adds one.
//
//   line             meaning                         default
//   DBF=name         table file (first word)         definition path, extension
//                                                    replaced by ".dbf"
//   TOP=n  LEFT=n    editor's top row / left column  0 / 0
//   WIDE=n           width of the field area         78
//   HIGH=n           rows per editor page            18
//   INDEX=file expr  one index: file name as written, then the key
//                    expression (the rest of the line)
//   CODEPAGE=name    the code page of the table's text   from the table:
//                    (dbf/codepage.h); an unknown name   header byte 29,
//                    is refused                          a .cpg file, cp1252
//
// Field section, from the first "N" line. Each field starts with an "N"
// line; the lines up to the next "N" belong to it. The first character
// decides the kind; others are ignored.
//
//   line   meaning                                     default
//   Nname  starts a field (name and prompt); a bare "N" starts a label
//   Ptext  prompt, rest of the line as written         the field name
//   Tc     editor kind: "D" date, anything else text   "C"
//   Ln     length; must equal the table's              the table's length
//   Ln.d   the same, with d decimals for a created table (a load ignores d)
//   Cn     1-based column of the entry box             the previous field's
//   Rn     1-based row; row 3 is the first page's top  the previous field's
//   Vn     visible width of the entry box              the length, cut to fit
//   (...   calculation; "...*A" add only, "...*M" modify only, otherwise
//          both; "*" and another letter: never applied
//
// The section ends at the end of the file, at a blank line, or at a line
// whose very first character is "|" or "Z".
#ifndef TALLY_DB_DEFINITION_H_
#define TALLY_DB_DEFINITION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace tally {

class Codepage;

// Lines are read into a buffer of this many characters; a longer line is
// read in pieces of one less, each piece taken as a line.
inline constexpr int kDefinitionLineBuffer = 2000;

struct DefinitionIndex {
  std::string file_name;  // As written; no extension or folder is added.
  std::string key_text;   // The rest of the line after the file name.
  // Where the file is opened: file_name, or file_name beside the
  // definition after place_beside_definition.
  std::string path;
};

// One "N" line and the lines after it up to the next "N" line.
struct DefinitionEntry {
  std::string name;    // Empty for a label.
  std::string prompt;  // The name unless a "P" line gave another text.
  char type = 'C';     // The character after "T" ('\n' for a bare "T").
  std::optional<int> length;   // "L"
  // "L10.2": the digits after the point, for the descriptor of a created
  // table; a load checks only the length.
  std::optional<int> decimals;
  std::optional<int> visible;  // "V"
  // 0-based: the "C" value - 1 and the "R" value - 3. Both carry over from
  // the entry before; before any "C" or "R" line they are 0 (column 1, row
  // 3: the top left corner of the first page).
  int column = 0;
  int row = 0;
  std::string calculation;  // The "(" line, trailing white space removed.
  // The line at which the entry ended (the next "N" line, or the line that
  // ended the section; empty at the end of the file), after its leading
  // white space, as read.
  std::string ended_at;
};

struct Definition {
  std::string table_name;  // DBF= or the default table name.
  bool table_named = false;  // Did a DBF= line name it?
  // CODEPAGE=: how the table's text is read and written; nullptr without
  // that line (the table's header, a .cpg file or cp1252 decide then).
  const Codepage* codepage = nullptr;
  EditorGeometry geometry;
  std::vector<DefinitionIndex> indices;
  std::vector<DefinitionEntry> entries;
  int largest_row = 0;  // Largest 0-based row given by an "R" line.
};

// Reads the definition at `path`. Reports and answers false: the file
// cannot be opened (the FileHandle's message), "No DBF filename: %s" (the
// line), "Could not read legal index file definition: " and "No fields
// defined in HDC file %s" (the path), "Unknown codepage %s in %s" (the
// name, the path).
bool read_definition(std::string_view path, Definition& definition);

// Takes a relative DBF= name and relative INDEX= file names as names in the
// folder of the definition at `definition_path` (the index files keep
// their names as written, for choosers and messages, and open at their
// `path`). The default table name is beside the definition already.
// Absolute names, and every name of a definition in the working
// directory, stay as they are.
void place_beside_definition(std::string_view definition_path, Definition& definition);

// The conversions of single lines, exposed for their tests.
namespace definition_line {

// The value of "TOP=", "L" and the like: leading white space, an optional
// sign and the digits that follow; no digits gives 0. Values beyond the
// range of int are held at its ends.
int to_int(std::string_view text);
// The first blank-delimited word of text, or empty.
std::string first_word(std::string_view text);
// The decimals of an "L" line's "10.2": the digits after the point that
// follows the length, or none.
std::optional<int> decimals_of(std::string_view text);
// Scans " FILE EXPRESSION": false unless both parts are there.
bool scan_index(std::string_view text, DefinitionIndex& index);

}  // namespace definition_line

}  // namespace tally

#endif  // TALLY_DB_DEFINITION_H_
