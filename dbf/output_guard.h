// The one guard that keeps an output from being written over the files a
// command works on: an export, a report, a saved criterion or a definition
// written over the open table, one of its index files, the report file or
// the definition would destroy the user's data (opening the output empties
// it), and an import that reads the table it replaces would read nothing.
//
// Files are compared as files (device and inode), not by the spelling of
// their names, so "./T.DBF", "sub/../T.DBF" and a link to T.DBF are all the
// table. A name that does not exist, or cannot be examined, is no such file.
//
// Every refusal has one wording: "Cannot %s %s: that file is the %s %s"
// (purpose, target, what the guarded file is, the guarded file's name;
// code 1), for instance "Cannot export to out.dbf: that file is the table
// T.DBF".
#ifndef TALLY_DBF_OUTPUT_GUARD_H_
#define TALLY_DBF_OUTPUT_GUARD_H_

#include <string>
#include <string_view>
#include <vector>

namespace tally {

class FileHandle;

// Whether the two names lead to the same existing file.
bool same_file(std::string_view a, std::string_view b);

// Reports the refusal to use `target` for `purpose` (a verb phrase such as
// "write the report to") because it is `what` (such as "table") called
// `guarded`. Answers false.
bool refuse_output(std::string_view target, const char* what, std::string_view guarded, const char* purpose);

// True when `target` is not the existing file `guarded`; otherwise
// refuse_output.
bool output_differs(std::string_view target, std::string_view guarded, const char* what, const char* purpose);

// True when `target` is not the file `open` has open (whatever name that
// file has now); otherwise refuse_output, naming the file by the name it
// was opened with.
bool output_differs_from_open(std::string_view target, const FileHandle& open, const char* what,
                              const char* purpose);

// The files one command must not write over, gathered before it opens any
// output: the loaded database's (Database::output_guard) and those the
// command reads itself (a report, a criterion file).
class OutputGuard {
 public:
  OutputGuard() = default;
  OutputGuard(const OutputGuard&) = default;
  OutputGuard& operator=(const OutputGuard&) = default;

  // Adds the file `path` (an empty name adds nothing), named for the user
  // as `what`: "definition file", "table", "memo file", "index file",
  // "report file", "criterion file".
  OutputGuard& protect(std::string_view path, std::string_view what);

  // True when `target` is none of the protected files; otherwise
  // refuse_output for the first it is, and false.
  bool allows(std::string_view target, const char* purpose) const;

 private:
  struct Entry {
    std::string path;
    std::string what;
  };
  std::vector<Entry> files_;
};

}  // namespace tally

#endif  // TALLY_DBF_OUTPUT_GUARD_H_
