// tally check-index / tally keys: the soundness and the entries of an index
// file, read without changing it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "cli/command.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

// Opens INDEX (the one positional argument) read-only. A 0-byte file is
// what the program initialises as an empty index; it is taken as one here
// without writing to it, and `tree` stays empty. Answers the exit status for
// a usage error or a failure, or kExitOk.
int open_index(Args& args, BTreePtr& tree) {
  if (args.has_unknown_option() || args.positional().size() != 1) return args.usage();
  const std::string& path = args.positional()[0];
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return kExitOk;
  TreeResult why = TreeResult::kOk;
  tree = open_tree(path, O_RDONLY, kTreeCreateMode, &why);
  if (tree) return kExitOk;
  if (why != TreeResult::kFailed)
    report(1, "Could not open index file %s: %s", path.c_str(), btree_error_text(why));
  else
    report(1, "Could not open index file %s", path.c_str());
  return kExitFailed;
}

int run_check_index(Args& args) {
  BTreePtr tree;
  if (int status = open_index(args, tree); status != kExitOk || !tree) return status;
  const std::vector<std::string> problems = check_tree(*tree);
  for (const std::string& line : problems) std::printf("%s\n", line.c_str());
  if (finish_stdout() != kExitOk) return kExitFailed;
  return problems.empty() ? kExitOk : kExitFailed;
}

int run_keys(Args& args) {
  BTreePtr tree;
  if (int status = open_index(args, tree); status != kExitOk || !tree) return status;
  std::uint32_t position = 0;
  BTreeNode node;
  TreeResult rc = first_node(*tree, position, node);
  while (rc == TreeResult::kOk) {
    std::string_view key = node.key();
    if (std::fwrite(key.data(), 1, key.size(), stdout) != key.size() ||
        std::printf("\t%" PRIu32 "\n", node.record()) < 0) {
      report(1, "Error writing output");
      return kExitFailed;
    }
    rc = next_node(*tree, position, node);
  }
  if (std::fflush(stdout) != 0) {
    report(1, "Error writing output");
    return kExitFailed;
  }
  if (tree_failed(rc)) {
    const std::string& path = args.positional()[0];
    if (rc != TreeResult::kFailed)
      report(1, "Error reading index file %s: %s", path.c_str(), btree_error_text(rc));
    else
      report(1, "Error reading index file %s (try tally check-index)", path.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

const CommandRegistrar check_index_command{
    {"check-index", "INDEX", "check an index file (order, balances, links, counts); prints what is wrong",
     &run_check_index}};
const CommandRegistrar keys_command{
    {"keys", "INDEX", "print the live entries of an index file in key order: key, tab, record number", &run_keys}};

}  // namespace

}  // namespace tally::cli
