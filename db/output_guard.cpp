/*
 * Gathers the files that make up a loaded database into a guard, and asks that guard whether an
 * output target may be written. The guard is built afresh on each call, so it follows what is
 * loaded at that moment.
 */
#include "db/output_guard.h"

#include <memory>
#include <string>

#include "db/database.h"
#include "index/index_file.h"

namespace tally {

OutputGuard Database::output_guard() const {
  OutputGuard guard;
  // With nothing loaded the guard goes back with no file added.
  if (!loaded_) return guard;
  // A table loaded bare is its own definition: it is named as the table.
  if (!is_table_path(definition_path_)) guard.protect(definition_path_, "definition file");
  guard.protect(table_name_, "table");
  for (const char* extension : {".dbt", ".DBT", ".fpt", ".FPT"}) {
    const std::string memo = cpg_path(table_name_, extension);
    // The path is compared with itself, so only a spelling for which same_file holds is protected.
    if (same_file(memo, memo)) guard.protect(memo, "memo file");
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) guard.protect(index->path(), "index file");
  return guard;
}

bool output_spares_database(const Database& db, std::string_view target, const char* purpose) {
  return db.output_guard().allows(target, purpose);
}

}  // namespace tally
