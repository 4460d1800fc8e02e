// The guard every output passes before its file is opened: no command may
// write over a file the program is using, the loaded definition, the table,
// its memo file or index files, the report or criterion file a command
// reads. Each command gathers the files it uses and asks once, before it
// opens anything for writing; a refusal is said in one wording.
//
// Files are compared as files (device and inode), not by the spelling of
// their names, so "./T.DBF", "sub/../T.DBF" and a link to T.DBF are all the
// table. A file that does not exist yet is none of them.
#ifndef TALLY_SUPPORT_OUTPUT_GUARD_H_
#define TALLY_SUPPORT_OUTPUT_GUARD_H_

#include <string>
#include <string_view>
#include <vector>

namespace tally {

// Whether the two names lead to the same existing file.
bool same_file(std::string_view a, std::string_view b);

class OutputGuard {
 public:
  OutputGuard() = default;
  OutputGuard(const OutputGuard&) = default;
  OutputGuard& operator=(const OutputGuard&) = default;

  // Adds the file `path` (an empty name adds nothing), named for the user
  // as `what`: "definition file", "table", "memo file", "index file",
  // "report file", "criterion file".
  OutputGuard& protect(std::string_view path, std::string_view what);

  // True when `target` is none of the protected files. Otherwise reports
  // "Cannot write to %s: that file is the %s %s" (target as given, what,
  // the protected file as it was named; code 1) and answers false.
  bool allows(std::string_view target) const;

 private:
  struct Entry {
    std::string path;
    std::string what;
  };
  std::vector<Entry> files_;
};

}  // namespace tally

#endif  // TALLY_SUPPORT_OUTPUT_GUARD_H_
