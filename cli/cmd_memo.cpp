// tally check-memo: the memo pointers of a table checked against its memo
// file, changing nothing; and the memo lines of `tally info`.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/memo_info.h"
#include "cli/stdio_path.h"
#include "db/definition.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/file_lock.h"

namespace tally::cli {

namespace {

// Stands in as the display handler while a memo call runs, so what that call reports is dropped
// instead of shown.
void say_nothing(int, std::string_view) {}

// Quietly: info and check-memo say what is wrong in their own lines.
bool attach_quietly(Table& table, std::string_view table_path) {
  ErrorSink& sink = error_sink();
  // The sink is shared, so the caller's handler is kept and put back. A return added between the
  // two set_display_handler calls would leave later errors unshown.
  const DisplayHandler handler = sink.display_handler();
  sink.set_display_handler(&say_nothing);
  const bool attached = attach_memo_file(table, table_path, false);
  sink.set_display_handler(handler);
  return attached;
}

int run_check_memo(Args& args) {
  if (args.has_unknown_option() || args.positional().size() != 1) return args.usage();
  std::string path = args.positional()[0];
  // Needs at least one character before the extension: "T.HDC" is lowered to ".hdc" and read as a
  // definition, while a bare ".hdc" is taken as a table path.
  if (path.size() > 4) {
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (extension == ".hdc") {
      Definition definition;
      if (!read_definition(path, definition)) return kExitFailed;
      // From here on path names the table, in the lock, the open and the messages alike.
      path = definition.table_name;
    }
  }
  if (!table_path_usable(path)) return kExitFailed;
  // Declared before the file handle, so it is destroyed after it. Only a busy lock ends the
  // command; when acquire fails for another reason the check goes on without the lock.
  FileLock lock;
  if (!lock.acquire(path, LockMode::kShared) && lock.busy())
    return report(1, "%s is in use by another program", path.c_str()), kExitFailed;
  FileHandle file;
  if (!file.open(path, "rb")) return kExitFailed;
  Table table(file, 3);
  if (!table.read_header()) return kExitFailed;
  if (!has_memo_fields(table)) return report(1, "Table %s has no memo fields", path.c_str()), kExitFailed;
  // The attach ran muted, so its reason is taken from the table and reported here.
  if (!attach_quietly(table, path)) return report(1, "%s", table.memo_problem().c_str()), kExitFailed;
  MemoCheck check;
  if (!check_memo_pointers(table, check)) return kExitFailed;
  for (const std::string& line : check.problems) std::printf("%s\n", line.c_str());
  // The count can exceed the lines kept: with 120 problems and 100 lines, this prints "... and 20
  // more".
  if (check.problem_count > check.problems.size())
    std::printf("... and %llu more\n", static_cast<unsigned long long>(check.problem_count - check.problems.size()));
  std::printf("%llu memos in %llu blocks, %llu problems\n", static_cast<unsigned long long>(check.memos),
              static_cast<unsigned long long>(check.blocks_in_use),
              static_cast<unsigned long long>(check.problem_count));
  // A failure to finish the output decides the exit status before the problem count does.
  const int status = finish_stdout();
  if (status != kExitOk) return status;
  return check.problem_count == 0 ? kExitOk : kExitFailed;
}

const CommandRegistrar check_memo_command{
    {"check-memo", "TABLE.dbf | DEF.hdc",
     "check every memo pointer of a table against its memo file (out of range, damaged, overlapping); "
     "changes nothing, exit 1 when anything is wrong",
     &run_check_memo}};

}  // namespace

// Prints nothing for a table without memo fields. A failed attach becomes a memo_problem line, not
// an error status, so the caller carries on.
void print_memo_info(Table& table, std::string_view table_path) {
  if (!has_memo_fields(table)) return;
  if (!attach_quietly(table, table_path)) {
    std::printf("memo_problem %s\n", table.memo_problem().c_str());
    return;
  }
  const MemoFile& memo = *table.memo();
  std::printf("memo_file %s\nmemo_dialect %s\nmemo_block_size %u\nmemo_next_free %u\n", memo.path().c_str(),
              std::string(memo_dialect_name(memo.dialect())).c_str(), memo.block_size(), memo.next_free());
  // Blocks in use: those the records' memos take, each counted once; a
  // memo that cannot be read counts none (check-memo names it).
  ErrorSink& sink = error_sink();
  const DisplayHandler handler = sink.display_handler();
  sink.set_display_handler(&say_nothing);
  MemoCheck check;
  const bool checked = check_memo_pointers(table, check);
  sink.set_display_handler(handler);
  // A check that fails was muted too, so its only trace is the absent line.
  if (checked)
    std::printf("memo_blocks_in_use %llu\n", static_cast<unsigned long long>(check.blocks_in_use));
}

}  // namespace tally::cli
