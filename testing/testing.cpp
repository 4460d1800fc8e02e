/*
 * Gives the tests a shared list of recorded messages, the folders of their data, temporary folders
 * and whole-file reading and writing. The list belongs to the process and not to one test, so it
 * grows until clear_messages is called.
 */
#include "testing/testing.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "support/error_sink.h"

namespace tally::testing {
namespace {

// A static inside a function is made at its first use, so messages can be recorded even while
// other globals are being initialised.
std::vector<Message>& store() {
  static std::vector<Message> recorded;
  return recorded;
}

}  // namespace

void record_message(int code, std::string_view text) { store().push_back({code, std::string(text)}); }

const std::vector<Message>& messages() { return store(); }
void clear_messages() { store().clear(); }

std::string corpus_dir() {
  // An empty variable counts as unset; a set one is answered without checking that the folder
  // exists.
  if (const char* set = std::getenv("TALLY_CORPUS"); set != nullptr && *set != '\0') return set;
  std::error_code ignored;
  // The error_code form answers false where the other would throw, and the result is then empty.
  if (std::filesystem::is_directory(TALLY_CORPUS_DIR, ignored)) return TALLY_CORPUS_DIR;
  return "";
}

std::string quirks_dir() { return std::string(TALLY_SOURCE_DIR) + "/dbf/testdata/quirks"; }

std::vector<std::string> message_texts() {
  std::vector<std::string> out;
  for (const Message& m : store()) out.push_back(m.text);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tally-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, just like an empty file.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  // The stream closes on return, so the bytes are handed over before a caller opens the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tally::testing
