/*
 * Turns the command-line words shared by the database commands into a loaded Database with its
 * index order chosen. A command first removes its own options, then take_database_options fills a
 * DatabaseOptions and checks what is left, then load_database opens the definition and applies the
 * order. load_record adds a record number to that path and leaves the record in the database's
 * record buffer. Each step reports its own failure, so callers only pass on an exit status.
 */
#include "cli/database_command.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/stdio_path.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

// Compares the files themselves rather than their names, so "./a.idx" finds an index opened as
// "a.idx". The error_code overload makes a missing file a plain mismatch instead of an exception.
IndexFile* find_same_file(const Database& db, const std::string& name) {
  for (const std::unique_ptr<IndexFile>& index : db.indices()) {
    std::error_code error;
    if (std::filesystem::equivalent(name, index->path(), error)) return index.get();
  }
  return nullptr;
}

bool choose_index(Database& db, const DatabaseOptions& options) {
  const std::string& name = options.index_name;
  IndexFile* index = db.find_index(name);
  if (options.lookup == IndexLookup::kAsLoaded) {
    if (index == nullptr) return report(1, "No index %s in the definition", name.c_str());
    // An index that did not open has been reported by the load.
    return db.set_current_index(index);
  }
  if (index == nullptr) index = find_same_file(db, name);
  if (index == nullptr) return report(1, "No index file %s in the definition", name.c_str());
  // An index already usable is taken as it is. Otherwise it is opened first and then its key is
  // bound to this database's record buffer and environment; a failure of either step leaves the
  // current index unchanged.
  if (!index->usable() && (!index->open_index() || !index->bind_key(*db.record_buffer(), db.environment()))) return false;
  return db.set_current_index(index);
}

}  // namespace

int take_database_options(Args& args, unsigned set, DatabaseOptions& options, std::size_t min_positional,
                          std::size_t max_positional) {
  if (set & kOrderOptions) {
    options.with_index = args.take_option("--index", options.index_name);
    options.no_index = args.take_flag("--no-index");
  }
  if (set & kWhereOption) options.with_where = args.take_option("--where", options.where);
  // Counted only after the options are taken, since the value in "--index FILE" is a positional
  // word until then.
  const std::size_t count = args.positional().size();
  if (args.usage_error() || args.has_unknown_option() || count < min_positional || count > max_positional ||
      (options.with_index && options.no_index))
    return args.usage();
  return kExitOk;
}

bool load_database(Database& db, const std::string& definition, const DatabaseOptions& options) {
  // A definition's own relative names are taken beside it; every other
  // argument is relative to the working directory.
  db.set_names_beside_definition(true);
  // A table stands for its starting definition; a pipe cannot be one.
  if (is_table_path(definition) && !table_path_usable(definition)) return false;
  if (!db.load_definition(definition, options.lock)) return false;
  // Both choices come after the load because they replace the order the load has set, and
  // choose_index searches the loaded indices.
  if (options.no_index && !db.set_current_index(nullptr)) return false;
  if (options.with_index && !choose_index(db, options)) return false;
  clear_last_code();
  return true;
}

bool parse_record_number(const Database& db, const std::string& text, uint32_t& n) {
  char* end = nullptr;
  errno = 0;
  // strtoull would accept leading spaces and a sign, and turn "-1" into a huge number, so the
  // first character must be a digit. Anything else becomes 0, which is no record number.
  const unsigned long long value =
      text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::strtoull(text.c_str(), &end, 10);
  // errno catches a number too large for strtoull, and *end catches trailing text as in "12x". The
  // range is compared at full width, before the narrowing to 32 bits.
  if (value == 0 || errno != 0 || end == nullptr || *end != '\0' || value > db.table()->record_count())
    return report(1, "No record %s in %s", text.c_str(), db.table_name().c_str());
  n = static_cast<uint32_t>(value);
  return true;
}

// n is set as soon as the number is accepted, so it may hold a value even when reading the record
// then fails.
bool load_record(Database& db, const std::string& definition, const std::string& text, uint32_t& n,
                 LockMode lock) {
  DatabaseOptions options;
  options.lock = lock;
  if (!load_database(db, definition, options)) return false;
  if (!parse_record_number(db, text, n)) return false;
  if (!db.table()->read_record(*db.record_buffer(), n)) return report(1, "Problem reading record");
  return true;
}

}  // namespace tally::cli
