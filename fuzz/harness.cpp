/*
 * Gives the fuzz targets a private working folder, input bytes written out as files, and one ready
 * database. Input files and database both go through the scratch folder, whose first use also
 * silences error messages and changes the working directory. A failed setup step aborts the
 * process.
 */
#include "fuzz/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>

#include "db/database.h"
#include "support/error_sink.h"
#include "transfer/sdf_transfer.h"

namespace tally::fuzz {

namespace {

void discard(int, std::string_view) {}

bool write_whole(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition so that the file is closed even after a failed write; its
  // own failure counts too, since buffered bytes may be lost there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Removes the scratch folder when the process ends.
struct Scratch {
  std::string path;
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& scratch_folder() {
  static Scratch scratch;
  static const std::string folder = [] {
    error_sink().set_display_handler(&discard);
    // mkdtemp fills in the name in place, so this must be a writable array, not a literal.
    char pattern[] = "/tmp/tally-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // Names read from inputs (an SDF layout names an index file) are taken
    // from the folder, never from where the harness was started.
    if (made == nullptr || ::chdir(made) != 0) std::abort();
    scratch.path = made;
    return std::string(made);
  }();
  return folder;
}

std::string input_file(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = scratch_folder() + "/" + name;
  if (!write_whole(path, data, size)) std::abort();
  return path;
}

Database& fixture_database() {
  // Built once and never deleted, so record changes made by one input are still there for the
  // next.
  static Database* db = [] {
    const std::string folder = scratch_folder();
    const std::string definition = folder + "/fixture.hdc";
    const std::string text = "DBF=" + folder + "/fixture.dbf\nINDEX=" + folder +
                             "/fixture.idc [CODE]\nNCODE\nTC\nL6\nR3\nNNAME\nL12\nR4\nNQTY\nTN\nL4\nR5\n";
    // Each line holds 22 characters before its line end: 6 for CODE, 12 for NAME and 4 for QTY,
    // matching the lengths in the definition above.
    const std::string records = "C00001Alpha       12  \r\nC00002Bravo       7   \r\nC00003Charlie     300 \r\n";
    auto* made = new Database();
    if (!write_whole(definition, text.data(), text.size()) || !made->create_table_from_definition(definition) ||
        !made->load_definition(definition, LockMode::kExclusive) ||
        !write_whole(folder + "/fixture.sdf", records.data(), records.size()) ||
        !sdf_import(*made, false, folder + "/fixture.sdf") || !made->rebuild_indices())
      std::abort();
    return made;
  }();
  return *db;
}

}  // namespace tally::fuzz
