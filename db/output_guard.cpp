#include "db/output_guard.h"

#include <memory>

#include "db/database.h"
#include "index/index_file.h"

namespace tally {

bool output_spares_database(const Database& db, std::string_view target, const char* purpose) {
  if (!output_differs(target, db.table_name(), "table", purpose)) return false;
  for (const std::unique_ptr<IndexFile>& index : db.indices())
    if (!output_differs(target, index->path(), "index file", purpose)) return false;
  return true;
}

}  // namespace tally
