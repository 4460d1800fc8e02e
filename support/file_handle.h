// FileHandle: the one file object of the system, a named C stream that
// reports a failed open as "Could not open file %s\n" (code 2).
//
// Text modes ("r", "w", "a" without "b") behave as the DOS C library does on
// every platform: a line end is written as CR LF; on reading, CR LF is
// delivered as one '\n', a lone LF is a line end too, a CR elsewhere stays,
// and a Ctrl-Z (26) ends the file. Byte modes ("rb", "r+b", "wb", "w+b") hand
// the stream to the table layer for positioned reads and writes.
//
// A handle is usually a local object: destruction closes its file.
#ifndef TALLY_SUPPORT_FILE_HANDLE_H_
#define TALLY_SUPPORT_FILE_HANDLE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace tally {

class FileHandle {
 public:
  static constexpr int kCtrlZ = 26;  // Ends a text file when read.

  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  // Closes whatever was open, then opens `name` with a C-library mode. On
  // failure reports "Could not open file %s\n" (code 2) and stays closed.
  bool open(std::string_view name, const char* mode);
  // An output that replaces `name` only once it is complete: opened (mode
  // "w" or "wb") under replacement_name beside the file a name leads to
  // (support/durable.h) when that is a regular file or none, so that a
  // failure or a kill leaves any older file of that name as it was; a name
  // of something else (a device, a pipe, /dev/stdout) is written directly.
  // put_in_place then flushes it to the disk and renames it over the name;
  // closing it without that removes it. file_name() stays `name`.
  bool open_beside(std::string_view name, const char* mode);
  // False after reporting "Could not write file %s" (the new file removed,
  // the old one as it was). A rename done whose folder could not be flushed
  // is reported without failing.
  bool put_in_place();
  // Closes; an output opened beside and never put in place is removed.
  void close();

  bool is_open() const { return stream_ != nullptr; }
  bool text_mode() const { return text_; }
  const std::string& file_name() const { return file_name_; }
  // The underlying stream for positioned byte I/O; nullptr when closed.
  std::FILE* stream() const { return stream_; }

  // Formatted output; in text mode each '\n' is written as CR LF. Answers the
  // number of characters formatted, or a negative number on a write error.
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes text with the same line-end rule; false on a write error.
  bool write_text(std::string_view text);

  // Reads one line of at most size - 1 characters into buffer, NUL-ended,
  // keeping its line end; a longer line comes in pieces. Answers buffer, or
  // nullptr at end of file or on a read error (the buffer is then undefined).
  char* read_line(char* buffer, int size);
  // The same into a string of at most max_chars characters.
  bool read_line(std::string& line, std::size_t max_chars);

 private:
  // One character with the text-mode rules applied, or EOF.
  int get_char();

  std::FILE* stream_ = nullptr;
  std::string file_name_;
  std::string fresh_;   // The new file of open_beside, until put in place.
  std::string target_;  // Where it goes.
  bool text_ = false;    // Was the file opened in a text mode?
  bool at_end_ = false;  // Has a Ctrl-Z ended the text?
};

}  // namespace tally

#endif  // TALLY_SUPPORT_FILE_HANDLE_H_
