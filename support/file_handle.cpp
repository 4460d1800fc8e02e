/*
 * Reads and writes files through a stdio stream that is always in byte mode, translating line ends
 * itself when the mode has no 'b'. open works on the named file directly; open_beside writes to a
 * fresh file that takes the target's place only when put_in_place succeeds. A non-empty fresh_
 * marks such a pending file, and close() deletes it, so closing without put_in_place leaves the
 * old file as it was.
 */
#include "support/file_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "support/durable.h"
#include "support/error_sink.h"
#include "support/write_generation.h"

namespace tally {

bool FileHandle::open(std::string_view name, const char* mode) {
  close();
  if (std::strpbrk(mode, "wa+") != nullptr) note_file_write();
  file_name_.assign(name);
  // Text translation is done here, the same on every platform, so the
  // stream itself is always opened in byte mode.
  text_ = std::strchr(mode, 'b') == nullptr;
  std::string byte_mode(mode);
  if (text_) byte_mode += 'b';
  stream_ = std::fopen(file_name_.c_str(), byte_mode.c_str());
  if (stream_ == nullptr) {
    report(kMissing, "Could not open file %s\n", file_name_.c_str());
    close();
    return false;
  }
  return true;
}

bool FileHandle::open_beside(std::string_view name, const char* mode) {
  close();
  const std::string path(name);
  struct stat st {};
  // stat follows links, so a link to a device or pipe is direct too. A name that does not exist
  // yet is not direct and gets a fresh file.
  const bool direct = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (direct) return open(name, mode);
  const std::string target = replacement_target(path);
  // Built from the resolved target, not from the link, so the fresh file lies in the folder the
  // rename happens in.
  const std::string fresh = replacement_name(target);
  ::unlink(fresh.c_str());  // Left by a program that was killed.
  note_file_write();
  text_ = std::strchr(mode, 'b') == nullptr;
  std::string byte_mode(mode);
  if (text_) byte_mode += 'b';
  stream_ = std::fopen(fresh.c_str(), byte_mode.c_str());
  if (stream_ == nullptr) {
    // Named as the user named it.
    report(kMissing, "Could not open file %s\n", path.c_str());
    close();
    return false;
  }
  // Set only once the stream is open, so the close() on the failure path above finds no fresh file
  // to delete.
  file_name_ = path;
  fresh_ = fresh;
  target_ = target;
  return true;
}

bool FileHandle::put_in_place() {
  if (stream_ == nullptr) return false;
  // A file opened directly has nothing to put in place: it is only flushed, and stays open.
  if (fresh_.empty()) return std::fflush(stream_) == 0;
  // fflush must come first: fsync cannot see bytes still in the stream's buffer.
  const bool flushed = std::fflush(stream_) == 0 && sync_descriptor(fileno(stream_));
  // Copies, because close() clears the members while the names are still needed.
  const std::string name = file_name_;
  const std::string fresh = fresh_;
  const std::string target = target_;
  fresh_.clear();
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  const Placed placed = flushed && closed ? place_file(fresh, target) : Placed::kNotPlaced;
  if (placed == Placed::kNotPlaced) {
    ::unlink(fresh.c_str());
    close();
    // report answers 0, which becomes false here.
    return report(1, "Could not write file %s", name.c_str());
  }
  if (placed == Placed::kUnflushed)
    report(kNoError, "%s is written, but flushing its folder to the disk failed: %s", name.c_str(),
           std::strerror(errno));
  close();
  return true;
}

void FileHandle::close() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!fresh_.empty()) ::unlink(fresh_.c_str());
  fresh_.clear();
  target_.clear();
  stream_ = nullptr;
  file_name_.clear();
  text_ = false;
  at_end_ = false;
}

bool FileHandle::write_text(std::string_view text) {
  if (stream_ == nullptr) return false;
  if (!text_) return std::fwrite(text.data(), 1, text.size(), stream_) == text.size();
  // In text mode "a\nb" goes out as "a", then CR LF, then "b".
  while (!text.empty()) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    std::size_t run = nl != nullptr ? static_cast<const char*>(nl) - text.data() : text.size();
    if (run > 0 && std::fwrite(text.data(), 1, run, stream_) != run) return false;
    if (nl == nullptr) break;
    if (std::fwrite("\r\n", 1, 2, stream_) != 2) return false;
    text.remove_prefix(run + 1);
  }
  return true;
}

int FileHandle::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  if (!write_text(text)) return -1;
  // Counts characters before translation: "a\n" answers 2 although text mode writes 3 bytes.
  return static_cast<int>(text.size());
}

// Needs an open stream, which both read_line forms check first. The unlocked read means one handle
// must not be read by two threads at once.
int FileHandle::get_char() {
  if (at_end_) return EOF;
  int c = getc_unlocked(stream_);
  if (!text_ || c == EOF) return c;
  if (c == kCtrlZ) {
    // Remembered, so later calls keep answering EOF although bytes may follow the Ctrl-Z.
    at_end_ = true;
    return EOF;
  }
  if (c == '\r') {
    int d = getc_unlocked(stream_);
    if (d == '\n') return '\n';
    // A CR without LF is kept as it is, and the byte read after it goes back for the next call.
    if (d != EOF) ungetc(d, stream_);
  }
  return c;
}

char* FileHandle::read_line(char* buffer, int size) {
  if (stream_ == nullptr || size <= 0) return nullptr;
  int n = 0;
  // One byte is kept for the null. With size 5, "abcdefg\n" comes as "abcd" and then "efg\n"; a
  // size of 1 reads nothing and answers nullptr.
  while (n < size - 1) {
    int c = get_char();
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n == 0 ? nullptr : buffer;
}

bool FileHandle::read_line(std::string& line, std::size_t max_chars) {
  line.clear();
  if (stream_ == nullptr) return false;
  while (line.size() < max_chars) {
    int c = get_char();
    if (c == EOF) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // An empty line still holds its '\n', so an empty string means the end of the file, or a
  // max_chars of 0.
  return !line.empty();
}

}  // namespace tally
