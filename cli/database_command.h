// What the commands over one definition share: the options that choose the
// order (--index FILE | --no-index) and the criterion (--where EXPR), the
// loading of the definition with that order set, and record numbers given
// as arguments. A command takes its own options, then these, then checks
// its positional words, loads and runs.
#ifndef TALLY_CLI_DATABASE_COMMAND_H_
#define TALLY_CLI_DATABASE_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/command.h"
#include "db/database.h"

namespace tally::cli {

// Which shared options a command takes.
enum DatabaseOptionSet : unsigned {
  kOrderOptions = 1,  // --index FILE | --no-index
  kWhereOption = 2,   // --where EXPR
};

// How --index FILE finds its index.
enum class IndexLookup {
  // By the name written in the definition; the index must have opened at
  // load. Unknown: "No index %s in the definition".
  kAsLoaded,
  // By that name or by being the same file; an index that did not open at
  // load is opened and bound now, as choosing it from the index list does.
  // Unknown: "No index file %s in the definition".
  kOpenIfNeeded,
};

struct DatabaseOptions {
  std::string index_name;
  bool with_index = false;
  bool no_index = false;
  std::string where;
  bool with_where = false;
  IndexLookup lookup = IndexLookup::kAsLoaded;
  // The table's lock for the command: exclusive for the commands that
  // write, shared for those that only read.
  LockMode lock = LockMode::kShared;
};

// Takes the options of `set` from `args` into `options`. Then answers
// kExitOk when no usage error was found (a missing value, an unknown
// option, --index with --no-index) and the positional words number from
// `min_positional` to `max_positional`; otherwise prints the usage line and
// answers kExitUsage.
int take_database_options(Args& args, unsigned set, DatabaseOptions& options, std::size_t min_positional,
                          std::size_t max_positional);

// Loads `definition` into `db` and sets the order the options chose. The
// messages of the load itself (an index that could not be opened) belong to
// the load: the sink's last code is cleared afterwards, as the command frame
// does before a command. False after a reported failure.
bool load_database(Database& db, const std::string& definition, const DatabaseOptions& options);

// A record number argument: 1 .. record_count of the loaded table. Reports
// "No record %s in %s" otherwise.
bool parse_record_number(const Database& db, const std::string& text, uint32_t& n);

// Loads `definition` (the table locked in `lock`) and reads record `text`
// into the record buffer.
bool load_record(Database& db, const std::string& definition, const std::string& text, uint32_t& n,
                 LockMode lock);

}  // namespace tally::cli

#endif  // TALLY_CLI_DATABASE_COMMAND_H_
