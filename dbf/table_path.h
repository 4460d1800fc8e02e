// The files that travel with a table under its own name (T.DBT, T.FPT,
// T.CDX beside T.DBF), found whatever the case of their names: tables come
// from systems whose file names had no case, and keep the spelling their
// last copy gave them.
#ifndef TALLY_DBF_TABLE_PATH_H_
#define TALLY_DBF_TABLE_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace tally {

// `path` split into its folder ("" or ending in '/'), its stem and its
// extension (with the dot, or empty; a name starting with its only dot has
// none).
void split_table_path(std::string_view path, std::string_view& folder, std::string_view& stem,
                      std::string_view& extension);

// The regular file beside `table_path` named by the table's stem and one of
// `extensions` (each with its dot), whatever the case of either; the one of
// the earliest extension first; empty when there is none. The plain
// spellings (as given, and upper case) are tried before the folder is
// listed.
std::string find_file_beside(std::string_view table_path, std::initializer_list<std::string_view> extensions);

}  // namespace tally

#endif  // TALLY_DBF_TABLE_PATH_H_
