#include "transfer/export_file.h"

#include <sys/stat.h>
#include <unistd.h>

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
    if (ok && !direct_) ok = sync_descriptor(fileno(file_.stream()));
    file_.close();
  } else if (!direct_) {
    ok = sync_path(building_);
  }
  if (ok && !direct_) ok = rename_into_place(building_, replaced_);
  if (!ok) return report(1, "Problem writing file %s", target_.c_str());
  committed_ = true;
  return true;
}

}  // namespace tally
