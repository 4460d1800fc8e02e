/*
 * Maps the argument "-" to a file name that code opening files by name can use, and refuses tables
 * that cannot be read at positions. A writer constructs an OutputPath, checks ready(), writes and
 * closes path(), then calls finish(), which copies a temporary file to stdout. The destructor
 * removes that file, so without finish() its text is lost.
 */
#include "cli/stdio_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/error_sink.h"

namespace tally::cli {

std::string input_path(const std::string& argument) { return argument == kStdioName ? "/dev/stdin" : argument; }

OutputPath::OutputPath(const std::string& argument, bool needs_file) : path_(argument) {
  if (argument != kStdioName) return;
  struct stat st;
  // A socket cannot be opened again by name; it takes the temporary file.
  if (!needs_file && ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    path_ = "/dev/stdout";
    return;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string name = folder + "/tally-out-XXXXXX";
  // mkstemp creates the file and writes the chosen name over the X's, hence the writable buffer.
  // Only the name is needed, so the descriptor is closed at once.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    report(kFailed, "Could not make a temporary file in %s for standard output: %s", folder.c_str(), std::strerror(errno));
    ready_ = false;
    return;
  }
  ::close(fd);
  // Set only after the file exists, so the destructor never removes a file this object did not
  // make.
  temporary_ = name;
  path_ = name;
}

OutputPath::~OutputPath() {
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputPath::finish() {
  if (!temporary_.empty()) {
    std::FILE* in = std::fopen(temporary_.c_str(), "rb");
    if (in == nullptr) return report(1, "Error writing output");
    char buffer[1 << 16];
    bool ok = true;
    for (std::size_t got; ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      ok = std::fwrite(buffer, 1, got, stdout) == got;
    // fread answers 0 both at the end and on an error; ferror tells a complete copy from a broken
    // one.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (!ok) return report(1, "Error writing output");
  }
  if (std::fflush(stdout) != 0) return report(1, "Error writing output");
  return true;
}

bool table_path_usable(const std::string& argument) {
  if (argument == kStdioName)
    return report(1, "Cannot read a table from standard input: a table is read at positions; name its file");
  struct stat st;
  // A name that does not exist is left to the open, which says so.
  if (::stat(argument.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return report(1, "Cannot read a table from %s: it is not a regular file (a pipe cannot be read at positions)",
                  argument.c_str());
  return true;
}

}  // namespace tally::cli
