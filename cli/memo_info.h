// The memo file as `tally info` and `tally check-memo` show it.
#ifndef TALLY_CLI_MEMO_INFO_H_
#define TALLY_CLI_MEMO_INFO_H_

#include <string_view>

namespace tally {
class Table;
}

namespace tally::cli {

// For a table with memo fields: opens its memo file (read only) and prints
// "memo_file", "memo_dialect", "memo_block_size", "memo_next_free" and
// "memo_blocks_in_use" lines, or one "memo_problem" line when the file is
// missing or damaged. Nothing for a table without memo fields.
void print_memo_info(Table& table, std::string_view table_path);

}  // namespace tally::cli

#endif  // TALLY_CLI_MEMO_INFO_H_
