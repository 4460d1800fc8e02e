/*
 * Paths are cut into views of the caller's string, so the parts stay valid only as long as that
 * string does. The search for a companion file first tries two exact spellings per extension with
 * stat, and only when those fail lists the folder once and compares names without regard to ASCII
 * case. A folder that cannot be opened gives the same empty answer as no match.
 */
#include "dbf/table_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "support/ascii_case.h"

namespace tally {

void split_table_path(std::string_view path, std::string_view& folder, std::string_view& stem,
                      std::string_view& extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  folder = path.substr(0, name_start);
  std::string_view name = path.substr(name_start);
  // Searching the name alone keeps a folder's dot out of it: "a.b/T" has stem "T" and no
  // extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    stem = name;
    extension = {};
  } else {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
}

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string find_file_beside(std::string_view table_path, std::initializer_list<std::string_view> extensions) {
  std::string_view folder, stem, extension;
  split_table_path(table_path, folder, stem, extension);
  // The plain spellings first (no folder listing in the common case).
  for (std::string_view ext : extensions) {
    std::string upper(ext);
    for (char& c : upper) c = ascii_upper(c);
    for (const std::string& e : {std::string(ext), upper}) {
      const std::string candidate = std::string(folder) + std::string(stem) + e;
      if (is_regular_file(candidate)) return candidate;
    }
  }
  const std::string dir = folder.empty() ? std::string(".") : std::string(folder);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  // One slot per extension, since readdir promises no order: a T.FPT listed first must not beat a
  // T.DBT whose extension was given earlier.
  std::vector<std::string> found(extensions.size());
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= stem.size() || !equal_ignoring_ascii_case(name.substr(0, stem.size()), stem)) continue;
    std::size_t k = 0;
    for (std::string_view ext : extensions) {
      if (found[k].empty() && equal_ignoring_ascii_case(name.substr(stem.size()), ext))
        found[k] = std::string(folder) + std::string(name);
      ++k;
    }
  }
  ::closedir(d);
  for (const std::string& path : found)
    if (!path.empty() && is_regular_file(path)) return path;
  return {};
}

}  // namespace tally
