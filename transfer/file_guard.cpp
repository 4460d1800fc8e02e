/*
 * Exports are judged by the database's own output guard, imports only against the open table's
 * file.
 */
#include "transfer/file_guard.h"

#include <string>

#include "db/database.h"
#include "support/error_sink.h"
#include "support/output_guard.h"

namespace tally {

bool export_target_allowed(const Database& db, std::string_view path) { return db.output_guard().allows(path); }

bool import_source_allowed(const Database& db, std::string_view path) {
  // The view need not end in a NUL, so %s gets a copy.
  if (same_file(path, db.table_name()))
    return report(1, "Cannot import from %s: it is the open table", std::string(path).c_str());
  return true;
}

}  // namespace tally
