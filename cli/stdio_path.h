// The file argument "-": standard input where a command reads a text that
// stands apart from the table (an SDF file to import, a criterion file),
// standard output where it writes one (a report, an SDF export). The core
// opens files by name, so "-" is turned into a name that reaches the
// stream. A table is never read through a pipe: its records are read at
// positions, which a pipe cannot give.
#ifndef TALLY_CLI_STDIO_PATH_H_
#define TALLY_CLI_STDIO_PATH_H_

#include <string>

namespace tally::cli {

inline constexpr const char* kStdioName = "-";

// The name to open for a text input argument: "/dev/stdin" for "-".
std::string input_path(const std::string& argument);

// The name to write a text output argument to. For "-" it is "/dev/stdout"
// when standard output is a pipe or a terminal; otherwise the text is
// written to a temporary file and copied to standard output by finish():
// opening "/dev/stdout" again would empty a file (and whatever a shell wrote
// to it before the command), and cannot reach a socket.
class OutputPath {
 public:
  // With `needs_file`, "-" always goes through the temporary file: for a
  // writer that must seek in what it wrote (a zip archive).
  explicit OutputPath(const std::string& argument, bool needs_file = false);
  OutputPath(const OutputPath&) = delete;
  OutputPath& operator=(const OutputPath&) = delete;
  // Removes the temporary file, if any.
  ~OutputPath();

  // False when the temporary file could not be made (reported).
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }
  // Copies the temporary file, if any, to standard output and flushes it.
  // False after a reported failure ("Error writing output").
  bool finish();

 private:
  std::string path_;
  std::string temporary_;  // Empty unless the text goes through a file.
  bool ready_ = true;
};

// Reports and answers false when `argument` names standard input or a
// file that is not a regular file (a pipe, a terminal): a table must be
// readable at any position.
bool table_path_usable(const std::string& argument);

}  // namespace tally::cli

#endif  // TALLY_CLI_STDIO_PATH_H_
