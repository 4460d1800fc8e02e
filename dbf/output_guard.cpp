/*
 * Each check reduces the output's name to a device and inode pair and compares it with a guarded
 * file's pair. On a match, refuse_output reports, and its false travels back unchanged as the
 * answer. OutputGuard runs the by-name check over its list.
 */
#include "dbf/output_guard.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/error_sink.h"
#include "support/file_handle.h"

namespace tally {

namespace {

// stat follows symbolic links, so a link yields its target's identity; the copy supplies the
// terminating NUL a string_view may lack.
bool stat_name(std::string_view name, struct stat& st) { return ::stat(std::string(name).c_str(), &st) == 0; }

}  // namespace

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (!stat_name(a, sa) || !stat_name(b, sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool refuse_output(std::string_view target, const char* what, std::string_view guarded, const char* purpose) {
  const std::string shown_target(target);
  const std::string shown_guarded(guarded);
  return report(1, "Cannot %s %s: that file is the %s %s", purpose, shown_target.c_str(), what, shown_guarded.c_str());
}

bool output_differs(std::string_view target, std::string_view guarded, const char* what, const char* purpose) {
  if (!same_file(target, guarded)) return true;
  return refuse_output(target, what, guarded, purpose);
}

bool output_differs_from_open(std::string_view target, const FileHandle& open, const char* what,
                              const char* purpose) {
  struct stat out {};
  struct stat held {};
  std::FILE* f = open.stream();
  // fstat asks the descriptor, not a name, so a file renamed since it was opened still matches.
  if (f == nullptr || !stat_name(target, out) || ::fstat(fileno(f), &held) != 0) return true;
  if (out.st_dev != held.st_dev || out.st_ino != held.st_ino) return true;
  return refuse_output(target, what, open.file_name(), purpose);
}

OutputGuard& OutputGuard::protect(std::string_view path, std::string_view what) {
  if (!path.empty()) files_.push_back(Entry{std::string(path), std::string(what)});
  return *this;
}

bool OutputGuard::allows(std::string_view target, const char* purpose) const {
  // The first match ends the loop: a target protected twice is reported once, under the entry
  // added first.
  for (const Entry& file : files_)
    if (!output_differs(target, file.path, file.what.c_str(), purpose)) return false;
  return true;
}

}  // namespace tally
