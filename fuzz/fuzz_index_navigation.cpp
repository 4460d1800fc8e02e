// Index file under navigation: the input as the index file of a table of
// three records, newer than the table (so that it is trusted as current),
// loaded as a definition names it and walked in key order both ways, then
// matched and searched, as the record form and the browse window move. The
// walks must end (at the entries the file counts), and nothing is written
// to the table.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "btree/btree.h"
#include "db/database.h"
#include "fuzz/harness.h"
#include "transfer/sdf_transfer.h"

namespace {

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  // A table of three records (the fixture's) with its index, made once;
  // its definition is loaded anew over each input.
  static const std::string folder = [] {
    const std::string made = fuzz::scratch_folder() + "/navigation";
    std::filesystem::create_directories(made);
    std::ofstream(made + "/nav.hdc", std::ios::binary)
        << "DBF=" << made << "/nav.dbf\nINDEX=" << made << "/nav.idc [CODE]\n"
        << "NCODE\nTC\nL6\nR3\nNNAME\nL12\nR4\nNQTY\nTN\nL4\nR5\n";
    std::ofstream(made + "/nav.sdf", std::ios::binary)
        << "C00001Alpha       12  \r\nC00002Bravo       7   \r\nC00003Charlie     300 \r\n";
    Database db;
    if (!db.create_table_from_definition(made + "/nav.hdc") ||
        !db.load_definition(made + "/nav.hdc", LockMode::kExclusive) || !sdf_import(db, false, made + "/nav.sdf") ||
        !db.rebuild_indices())
      std::abort();
    return made;
  }();
  static const std::string table_bytes = get(folder + "/nav.dbf");
  fuzz::input_file("navigation/nav.idc", data, size);
  {
    Database db;
    if (!db.load_definition(folder + "/nav.hdc", LockMode::kShared)) std::abort();
    // The engine ends every walk at the entries the file counts live, no
    // more than one a node, and a walk without the index (it did not open)
    // at the three records: a walk longer than that does not end.
    const int bound = static_cast<int>(size / kNodeSize) + 3;
    int steps = 0;
    for (bool on = db.first(true, false); on && steps <= bound; on = db.next(true, false)) ++steps;
    if (steps > bound) std::abort();
    steps = 0;
    for (bool on = db.last(true, true); on && steps <= bound; on = db.previous(true, true)) ++steps;
    if (steps > bound) std::abort();
    db.match("C0");
    db.match("");
    db.search("QTY > 10");
    db.search_again();
  }
  if (get(folder + "/nav.dbf") != table_bytes) std::abort();
  return 0;
}
