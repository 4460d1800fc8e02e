// Index file: opened for reading, checked by the engine's integrity
// checker, walked in key order both ways and searched.
#include <fcntl.h>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::input_file("index.idc", data, size);
  BTreePtr tree = open_tree(path, O_RDONLY);
  if (!tree) return 0;
  check_tree(*tree);
  uint32_t position = 0;
  BTreeNode node;
  int steps = 0;
  for (TreeResult rc = first_node(*tree, position, node); rc == TreeResult::kOk && steps < 4096; rc = next_node(*tree, position, node))
    ++steps;
  position = 0;
  steps = 0;
  for (TreeResult rc = last_node(*tree, position, node); rc == TreeResult::kOk && steps < 4096; rc = prev_node(*tree, position, node))
    ++steps;
  find_key(*tree, "M", position, node);
  return 0;
}
