// Test support shared by every test program: a recorder of the messages the
// error sink shows, and temporary folders for fixture files.
#ifndef TALLY_TESTING_TESTING_H_
#define TALLY_TESTING_TESTING_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tally::testing {

struct Message {
  int code;
  std::string text;
};

// Every message reported since the last clear_messages(), oldest first. The
// test main installs the recorder as the display handler before any test
// runs.
const std::vector<Message>& messages();
void clear_messages();
// The texts alone, for EXPECT_THAT(..., ElementsAre("...")).
std::vector<std::string> message_texts();
// The display handler the test main installs.
void record_message(int code, std::string_view text);

// A fresh empty folder, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The folder of real tables written by other programs, which stays outside
// the repository: $TALLY_CORPUS when set (a test over it then fails if it is
// missing), else ../shared/corpus beside the source tree when that exists;
// empty when there is none, and the test skips with kNoCorpus.
std::string corpus_dir();
inline constexpr const char* kNoCorpus =
    "no corpus of real tables beside the source tree; set TALLY_CORPUS to its folder to run this test";
// The project's own tables with the same oddities, made by
// dbf/testdata/make_quirks.py: always there.
std::string quirks_dir();

// Whole-file helpers for fixtures and assertions on bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace tally::testing

#endif  // TALLY_TESTING_TESTING_H_
