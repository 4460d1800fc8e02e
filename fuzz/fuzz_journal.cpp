// Index journal (NAME.jnl): read, and acted on by an open for writing, beside
// a sound index of the harness's own. A journal is obeyed only as far as it
// fits its index: the file never grows past its length, and whatever the
// journal says, the index opens (or is refused) and walks without a hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "btree/journal.h"
#include "fuzz/harness.h"
#include "support/error_sink.h"

namespace {

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::scratch_folder() + "/journal.idc";
  {
    // The index the journal lies beside, made anew for every input.
    ::unlink(journal_name(path).c_str());
    ::unlink(path.c_str());
    BTreePtr tree = open_tree(path, kTreeCreateFlags);
    if (!tree) std::abort();
    for (const char* key : {"delta", "alpha", "kilo", "echo", "golf", "bravo"}) insert_key(*tree, key, 1);
    if (close_tree(std::move(tree)) != TreeResult::kOk) std::abort();
  }
  const std::uint64_t before = size_of(path);
  fuzz::input_file("journal.idc.jnl", data, size);
  std::string note;
  read_journal_note(journal_name(path), note);

  // A reader leaves the journal; a writer rolls back or refuses.
  for (JournalAction action : {JournalAction::kLeave, JournalAction::kRollBack}) {
    BTreePtr tree = open_tree(path, kTreeOpenFlags, kTreeCreateMode, nullptr, action);
    // Never longer than it was: a journal only cuts the file back.
    if (size_of(path) > before) std::abort();
    if (!tree) continue;
    check_tree(*tree);
    std::uint32_t position = 0;
    BTreeNode node;
    for (TreeResult rc = first_node(*tree, position, node); rc == TreeResult::kOk;
         rc = next_node(*tree, position, node)) {
    }
    find_key(*tree, "echo", position, node);
  }
  return 0;
}
