// tally pack, set-codepage, transcode and alter: a table's upkeep from the command line (transfer/table_upkeep.h).
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/stdio_path.h"
#include "dbf/codepage.h"
#include "db/database.h"
#include "transfer/table_alter.h"
#include "transfer/table_upkeep.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

// Printed through Args::status, so it goes to stderr and disappears under --quiet, which keeps
// stdout for results.
constexpr const char* kOkLine = "..OK";

// Takes --map before the shared parsing, because take_database_options refuses every "--" word
// still present and counts the positional words. With "T.dbf --map m.txt" the count drops from 2
// to 1 once --map is taken, which fits the 1..1 asked for.
int run_pack(Args& args) {
  std::string map;
  const bool with_map = args.take_option("--map", map);
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 1, 1); status != kExitOk) return status;
  // "--map=" gives with_map with an empty name. pack_table sees only the string, and an empty one
  // is also what it gets without --map, so the two cases must be told apart here.
  if (with_map && map.empty()) return args.usage();
  Database db;
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  args.status("Packing records...");
  PackCounts counts;
  if (!pack_table(db, map, counts)) return kExitFailed;
  args.status(kOkLine);
  // Printed directly rather than as a status line, so the counts appear even with --quiet.
  std::printf("Records removed: %u, kept: %u\n", unsigned{counts.removed}, unsigned{counts.kept});
  // The pack has already succeeded here; a failure status from this point means only that the
  // counts could not be written.
  return finish_stdout();
}

// Works on the path alone, with no Database loaded, so it makes for itself the checks that
// take_database_options and load_database make for the other commands: leftover options, the
// number of words, and a regular file.
int run_set_codepage(Args& args) {
  if (args.has_unknown_option() || args.usage_error() || args.positional().size() != 2) return args.usage();
  const std::string& table = args.positional()[0];
  if (!table_path_usable(table)) return kExitFailed;
  const Codepage* page = Codepage::by_name(args.positional()[1]);
  // The comma operator drops what report answers and returns the exit status instead.
  if (page == nullptr) return report(1, "Unknown codepage %s", args.positional()[1].c_str()), kExitFailed;
  return set_table_codepage(table, *page) ? kExitOk : kExitFailed;
}

int run_transcode(Args& args) {
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 2, 2); status != kExitOk) return status;
  // The page is looked up before the load, so a misspelled name fails without the table being
  // opened or locked.
  const Codepage* page = Codepage::by_name(args.positional()[1]);
  if (page == nullptr) return report(1, "Unknown codepage %s", args.positional()[1].c_str()), kExitFailed;
  Database db;
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  args.status("Transcoding records...");
  if (!transcode_table(db, *page)) return kExitFailed;
  args.status(kOkLine);
  return kExitOk;
}

// Each option may be repeated. take_option removes the first match per call, so a loop gathers one
// kind in command-line order, while the order between kinds is lost: "--add A --drop B --add C"
// gives add {A, C} and drop {B}. A last "--add" without a value ends its loop with usage_error()
// set, which take_database_options then turns into the usage line.
int run_alter(Args& args) {
  AlterSteps steps;
  std::string value;
  while (args.take_option("--add", value)) steps.add.push_back(value);
  while (args.take_option("--drop", value)) steps.drop.push_back(value);
  while (args.take_option("--rename", value)) steps.rename.push_back(value);
  while (args.take_option("--change", value)) steps.change.push_back(value);
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 1, 1); status != kExitOk) return status;
  if (steps.add.empty() && steps.drop.empty() && steps.rename.empty() && steps.change.empty()) return args.usage();
  Database db;
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  return alter_table(db, steps) ? kExitOk : kExitFailed;
}

// Constructing these registrars during static initialization is what puts the commands into the
// list that main searches; nothing refers to them by name.
const CommandRegistrar alter_command{
    {"alter", "DEF.hdc|TABLE.dbf [--add 'NAME T(L,D)']... [--drop NAME]... [--rename OLD=NEW]... [--change 'NAME T(L,D)']...",
     "change a table's fields with the data carried over (a value that does not fit refuses the whole "
     "change); the definition's field lines, keys and calculations follow (a new field goes on the form's "
     "last page; dropping a field the definition uses is refused, naming where); the table, its indices "
     "rebuilt and the definition are put in place together, all or nothing",
     &run_alter}};
const CommandRegistrar transcode_command{
    {"transcode", "DEF.hdc|TABLE.dbf NAME",
     "rewrite every text field and memo into code page NAME and mark the table so; refused, nothing changed, "
     "when a character cannot be held; built beside and put in place with the indices and memo file, all or nothing",
     &run_transcode}};
const CommandRegistrar set_codepage_command{
    {"set-codepage", "TABLE.dbf NAME",
     "mark the table as holding text of code page NAME: the header's mark (and TABLE.cpg) rewritten, no "
     "record changed",
     &run_set_codepage}};
const CommandRegistrar pack_command{
    {"pack", "DEF.hdc|TABLE.dbf [--map FILE]",
     "remove the deleted records: the table rebuilt beside the old one and put in place with its indices "
     "rebuilt and its memo file compacted, all or nothing; --map writes each old record's new number (\"OLD NEW\", "
     "\"OLD -\" if removed)",
     &run_pack}};

}  // namespace

}  // namespace tally::cli
