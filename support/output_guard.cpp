/*
 * Refuses an output target that is, by device and inode, one of the files gathered through
 * protect.
 */
#include "support/output_guard.h"

#include <sys/stat.h>

#include "support/error_sink.h"

namespace tally {

// stat follows links; if either name cannot be examined the answer is false, so a target not yet
// created passes.
bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputGuard& OutputGuard::protect(std::string_view path, std::string_view what) {
  if (!path.empty()) files_.push_back(Entry{std::string(path), std::string(what)});
  return *this;
}

bool OutputGuard::allows(std::string_view target) const {
  for (const Entry& file : files_) {
    // The first match in order of protect calls names the file in the message.
    if (same_file(target, file.path)) {
      const std::string shown(target);
      return report(1, "Cannot write to %s: that file is the %s %s", shown.c_str(), file.what.c_str(),
                    file.path.c_str());
    }
  }
  return true;
}

}  // namespace tally
