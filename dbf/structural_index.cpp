#include "dbf/structural_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include "dbf/table.h"
#include "support/ascii_case.h"

namespace tally {

std::string find_structural_index(std::string_view table_path, const Table& table) {
  // Header byte 28 is reserved byte 16.
  if ((table.reserved()[16] & 0x01) == 0) return {};
  const std::size_t slash = table_path.rfind('/');
  const std::string_view folder = table_path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  std::string_view stem = table_path.substr(folder.size());
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  const std::string dir = folder.empty() ? std::string(".") : std::string(folder);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() != stem.size() + 4 || !equal_ignoring_ascii_case(name.substr(0, stem.size()), stem)) continue;
    const std::string_view extension = name.substr(stem.size());
    if (!equal_ignoring_ascii_case(extension, ".cdx") && !equal_ignoring_ascii_case(extension, ".mdx")) continue;
    const std::string candidate = std::string(folder) + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = candidate;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace tally
