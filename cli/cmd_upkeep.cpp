// tally pack: a table's upkeep from the command line (transfer/table_upkeep.h).
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "db/database.h"
#include "transfer/table_upkeep.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

constexpr const char* kOkLine = "..OK";

int run_pack(Args& args) {
  std::string map;
  const bool with_map = args.take_option("--map", map);
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 1, 1); status != kExitOk) return status;
  if (with_map && map.empty()) return args.usage();
  Database db;
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  args.status("Packing records...");
  PackCounts counts;
  if (!pack_table(db, map, counts)) return kExitFailed;
  args.status(kOkLine);
  std::printf("Records removed: %u, kept: %u\n", unsigned{counts.removed}, unsigned{counts.kept});
  return finish_stdout();
}

const CommandRegistrar pack_command{
    {"pack", "DEF.hdc|TABLE.dbf [--map FILE]",
     "remove the deleted records: the table rebuilt beside the old one and put in place with its indices "
     "rebuilt, all or nothing; --map writes each old record's new number (\"OLD NEW\", \"OLD -\" if removed)",
     &run_pack}};

}  // namespace

}  // namespace tally::cli
