// The file an export writes: built beside its target under
// replacement_name (support/durable.h) and put in its place by one rename
// once complete, so that a failed or killed export leaves no partial file
// under the target's name (and an older file of that name as it was). A
// target that is no regular file (standard output, a pipe, a device) is
// written directly: it cannot be replaced by a rename, and what a reader
// took from it cannot be taken back.
#ifndef TALLY_TRANSFER_EXPORT_FILE_H_
#define TALLY_TRANSFER_EXPORT_FILE_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "support/file_handle.h"

namespace tally {

class ExportFile {
 public:
  explicit ExportFile(std::string_view target);
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  // Removes the file being built unless commit() put it in place.
  ~ExportFile();

  // The name the export writes to: the file beside the target, or the
  // target itself when it is written directly.
  const std::string& building() const { return building_; }
  // Opens building() for writing ("wb"); the FileHandle reports a failure.
  bool open();
  std::FILE* stream() const { return file_.stream(); }

  // Flushes and closes what was written (through stream(), or by another
  // writer to building()), then renames it over the target. Reports
  // "Problem writing file %s" (the target, code 1) when any step fails;
  // the target is then untouched.
  bool commit();

 private:
  std::string target_;    // As given, for messages.
  std::string replaced_;  // What the rename replaces (a link's file).
  std::string building_;
  bool direct_ = false;   // Written in place: no rename.
  bool committed_ = false;
  FileHandle file_;
};

}  // namespace tally

#endif  // TALLY_TRANSFER_EXPORT_FILE_H_
