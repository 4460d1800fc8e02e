/*
 * Writes an export under a temporary name and renames it over the target. The constructor chooses
 * the path, open() or an outside writer fills it, commit() flushes, syncs and renames, and the
 * destructor unlinks what was not committed. An existing target that is no regular file skips the
 * sync, the rename and the unlink.
 */
#include "transfer/export_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/durable.h"
#include "support/error_sink.h"

namespace tally {

ExportFile::ExportFile(std::string_view target) : target_(target) {
  struct stat st {};
  direct_ = ::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (direct_) {
    building_ = target_;
    return;
  }
  replaced_ = replacement_target(target_);
  building_ = replacement_name(replaced_);
}

ExportFile::~ExportFile() {
  file_.close();
  if (!direct_ && !committed_) ::unlink(building_.c_str());
}

bool ExportFile::open() { return file_.open(building_, "wb"); }

bool ExportFile::commit() {
  bool ok = true;
  if (file_.is_open()) {
    ok = std::fflush(file_.stream()) == 0 && std::ferror(file_.stream()) == 0;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (ok && !direct_) ok = sync_descriptor(fileno(file_.stream()));
    file_.close();
  } else if (!direct_) {
    ok = sync_path(building_);
  }
  const Placed placed = ok && !direct_ ? place_file(building_, replaced_) : ok ? Placed::kPlaced : Placed::kNotPlaced;
  if (placed == Placed::kNotPlaced) return report(1, "Problem writing file %s", target_.c_str());
  committed_ = true;
  // Renamed, but the folder could not be flushed: the export is in place.
  if (placed == Placed::kUnflushed)
    report(kNoError, "%s is written, but flushing its folder to the disk failed: %s", target_.c_str(),
           std::strerror(errno));
  return true;
}

}  // namespace tally
