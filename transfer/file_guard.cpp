#include "transfer/file_guard.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"

namespace tally {

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool export_target_allowed(const Database& db, std::string_view path) {
  std::string name(path);
  if (same_file(path, db.table_name())) return report(1, "Cannot export to %s: it is the open table", name.c_str());
  for (const std::unique_ptr<IndexFile>& index : db.indices()) {
    if (same_file(path, index->path()))
      return report(1, "Cannot export to %s: it is an index file of the open table", name.c_str());
  }
  return true;
}

bool import_source_allowed(const Database& db, std::string_view path) {
  if (same_file(path, db.table_name()))
    return report(1, "Cannot import from %s: it is the open table", std::string(path).c_str());
  return true;
}

}  // namespace tally
