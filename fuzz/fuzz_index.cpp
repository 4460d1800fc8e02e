// Index file: opened for reading, checked by the engine's integrity
// checker, walked in key order both ways and searched. The walks run to
// their end unbounded here: the engine itself must end every walk (at the
// live count), so a file that walks without end is a finding (a hang).
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "btree/node_store.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::input_file("index.idc", data, size);
  BTreePtr tree = open_tree(path, O_RDONLY);
  if (!tree) return 0;
  check_tree(*tree);
  // No walk returns more entries than the superblock counts live, nor than
  // there are nodes in the file.
  const std::uint64_t nodes = size > kSuperblockSize ? (size - kSuperblockSize) / kNodeSize : 0;
  const std::uint64_t live = std::min<std::uint64_t>(size >= kSuperblockSize ? get_le32(data + 12) : 0, nodes);
  uint32_t position = 0;
  BTreeNode node;
  std::uint64_t steps = 0;
  for (TreeResult rc = first_node(*tree, position, node); rc == TreeResult::kOk; rc = next_node(*tree, position, node))
    if (++steps > live) std::abort();
  position = 0;
  steps = 0;
  for (TreeResult rc = last_node(*tree, position, node); rc == TreeResult::kOk; rc = prev_node(*tree, position, node))
    if (++steps > live) std::abort();
  find_key(*tree, "M", position, node);
  return 0;
}
