// tally check-index / tally keys: the soundness and the entries of an index
// file, read without changing it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "btree/btree.h"
#include "index/ordered_walk.h"
#include "btree/btree_check.h"
#include "btree/journal.h"
#include "cli/command.h"
#include "cli/database_command.h"
#include "db/database.h"
#include "db/definition.h"
#include "index/index_file.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

// Opens INDEX (the one positional argument) read-only. A 0-byte file has no
// header: it is a damaged index, not an empty one. Answers the exit status
// for a usage error or a failure, or kExitOk.
int open_index(Args& args, BTreePtr& tree) {
  if (args.has_unknown_option() || args.positional().size() != 1) return args.usage();
  const std::string& path = args.positional()[0];
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    return report(1, "Index file %s is empty, with no header: Reindex repairs it", path.c_str()), kExitFailed;
  TreeResult why = TreeResult::kOk;
  tree = open_tree(path, O_RDONLY, kTreeCreateMode, &why);
  if (tree) return kExitOk;
  if (why != TreeResult::kFailed)
    report(1, "Could not open index file %s: %s", path.c_str(), btree_error_text(why));
  else
    report(1, "Could not open index file %s", path.c_str());
  return kExitFailed;
}

// Says what a journal beside the index at `path` means (a change cut short)
// and what the next load of a definition that names the index does with it;
// for a complete journal, checks the index as that load's roll-back leaves
// it (on a copy), its problems printed after "after the roll-back: ".
// `sound_after` tells whether the rolled-back index has no problem.
enum class Journal { kNone, kIncomplete, kComplete };
Journal report_journal(const std::string& path, bool& sound_after) {
  sound_after = false;
  const std::string journal = journal_name(path);
  if (::access(journal.c_str(), F_OK) != 0) return Journal::kNone;
  JournalImage image;
  if (!read_journal(journal, image)) {
    std::printf("%s: a journal that was never completed lies beside the index; the change it began never touched "
                "the index, and the next load removes it\n",
                journal.c_str());
    return Journal::kIncomplete;
  }
  std::printf("%s: a change of the index was cut short; the next load of its definition rolls it back (%zu nodes "
              "and the superblock put back, the file cut to %llu bytes), unless the table shows the change made, "
              "which it then keeps\n",
              journal.c_str(), image.nodes.size(), static_cast<unsigned long long>(image.file_size));
  // The roll-back, tried on a copy.
  char copy[] = "/tmp/tally-check-XXXXXX";
  const int fd = ::mkstemp(copy);
  if (fd < 0) return Journal::kComplete;
  bool copied = false;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    std::size_t n = 0;
    copied = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) copied = copied && ::write(fd, buffer, n) == static_cast<ssize_t>(n);
    std::fclose(in);
  }
  if (copied && restore_journal(fd, image)) {
    if (BTreePtr rolled = open_tree(copy, O_RDONLY)) {
      const std::vector<std::string> problems = check_tree(*rolled);
      for (const std::string& line : problems) std::printf("after the roll-back: %s\n", line.c_str());
      if (problems.empty()) std::printf("after the roll-back: the index is sound\n");
      sound_after = problems.empty();
    }
  }
  ::close(fd);
  ::unlink(copy);
  return Journal::kComplete;
}

bool is_definition(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".hdc";
}

// check-index DEF.hdc: every index of the definition, its tree and then
// every key against its record. An index with a journal beside it is only
// reported (the load that the key check needs would settle the journal).
int check_definition(const std::string& definition_path) {
  Definition definition;
  if (!read_definition(definition_path, definition)) return kExitFailed;
  place_beside_definition(definition_path, definition);
  bool clean = true;
  bool pending = false;
  for (const DefinitionIndex& index : definition.indices) {
    bool sound_after = false;
    if (report_journal(index.path, sound_after) == Journal::kComplete) pending = true;
  }
  if (pending) {
    std::printf("keys not checked against the table: a load settles the journal first\n");
    finish_stdout();
    return kExitFailed;
  }
  Database db;
  DatabaseOptions options;
  if (!load_database(db, definition_path, options)) return kExitFailed;
  for (const std::unique_ptr<IndexFile>& index : db.indices()) {
    if (!index->usable()) {
      std::printf("%s: cannot be used\n", index->file_name().c_str());
      clean = false;
      continue;
    }
    const std::vector<std::string> problems = check_tree(*index->tree());
    for (const std::string& line : problems) std::printf("%s: %s\n", index->file_name().c_str(), line.c_str());
    if (!problems.empty()) {
      clean = false;
      continue;
    }
    std::string what;
    if (!db.verify_index(*index, what)) {
      clean = false;
      if (!what.empty())
        std::printf("%s: does not match its table %s: %s\n", index->file_name().c_str(), db.table_name().c_str(),
                    what.c_str());
    }
  }
  if (finish_stdout() != kExitOk) return kExitFailed;
  return clean ? kExitOk : kExitFailed;
}

int run_check_index(Args& args) {
  if (!args.has_unknown_option() && args.positional().size() == 1 && is_definition(args.positional()[0]))
    return check_definition(args.positional()[0]);
  BTreePtr tree;
  if (int status = open_index(args, tree); status != kExitOk || !tree) return status;
  const std::string& path = args.positional()[0];
  bool sound_after = false;
  const Journal journal = report_journal(path, sound_after);
  const bool complete = journal == Journal::kComplete;
  const std::vector<std::string> problems = check_tree(*tree);
  for (const std::string& line : problems) std::printf("%s%s\n", complete ? "as the file stands: " : "", line.c_str());
  if (finish_stdout() != kExitOk) return kExitFailed;
  // With a complete journal the next load rolls the file back: what counts
  // is the index that leaves.
  return (complete ? sound_after : problems.empty()) ? kExitOk : kExitFailed;
}

// The lines of keys, made on the cores that walk the index.
class KeyLines : public EntryFormatter {
 public:
  void format(unsigned, std::string_view key, std::uint32_t record, const char*, std::string& out) override {
    out.append(key);
    char number[16];
    out.append(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "\t%" PRIu32 "\n", record)));
  }
};

int run_keys(Args& args) {
  BTreePtr tree;
  if (int status = open_index(args, tree); status != kExitOk || !tree) return status;
  KeyLines lines;
  OrderedWalk walk(*tree, nullptr, false, &lines);
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const std::string& text = walk.slot(s).text;
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        report(1, "Error writing output");
        return kExitFailed;
      }
    }
  }
  if (std::fflush(stdout) != 0) {
    report(1, "Error writing output");
    return kExitFailed;
  }
  if (fill == OrderedWalk::Fill::kFailed && walk.failure_reported()) return kExitFailed;
  const TreeResult rc = fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd;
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
    {"check-index", "INDEX | DEF.hdc",
     "check an index file (order, balances, links, counts, a journal beside it), or every index of a definition "
     "and each key against its record; prints what is wrong",
     &run_check_index}};
const CommandRegistrar keys_command{
    {"keys", "INDEX", "print the live entries of an index file in key order: key, tab, record number", &run_keys}};

}  // namespace

}  // namespace tally::cli
