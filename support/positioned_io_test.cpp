#include "support/positioned_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;
using testing::write_file;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of `pages` pages, each byte telling its page and place.
std::string pattern(std::size_t pages) {
  std::string bytes(pages * kPage, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + (i / kPage + i) % 26);
  return bytes;
}

// Counts misses until the image maps the whole file.
void map_whole(FileImage& image, int fd, std::size_t bytes) {
  for (std::uint32_t i = 0; i < FileImage::kMissesBeforeImage && !image.held(); ++i) image.miss(fd, 0, bytes, 1);
}

// Another program (one that ignores locks) cuts the file under a mapping
// made while it was whole. A copy of bytes the file still holds is served;
// a copy touching a page the file no longer reaches answers false instead
// of killing the program, and the image is dropped, so that the caller's
// own read of those bytes comes up short as it would have with no image.
TEST(FileImage, AFileCutShorterUnderTheMappingIsAFailedCopyNotADeath) {
  struct Case {
    const char* name;
    std::size_t cut_pages;  // The file's length after the cut.
    std::size_t position;   // What is copied.
    std::size_t size;
    bool copied;
  } cases[] = {
      {"bytes the file still holds", 8, 3 * kPage + 10, 100, true},
      {"the last byte still held", 8, 8 * kPage - 1, 1, true},
      {"a page past the new end", 8, 40 * kPage + 7, 60, false},
      {"across the new end", 8, 8 * kPage - 30, 60, false},
      {"cut to nothing", 0, 0, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("t.dbf");
    const std::string whole = pattern(64);
    write_file(path, whole);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileImage image;
    map_whole(image, fd, whole.size());
    ASSERT_TRUE(image.held());
    char out[100];
    ASSERT_TRUE(image.copy(50 * kPage, out, sizeof out)) << "the whole file is mapped";

    const int other = ::open(path.c_str(), O_WRONLY);
    ASSERT_EQ(::ftruncate(other, static_cast<off_t>(c.cut_pages * kPage)), 0);
    ::close(other);

    EXPECT_EQ(image.copy(c.position, out, c.size), c.copied);
    EXPECT_EQ(image.held(), c.copied);
    if (c.copied) {
      EXPECT_EQ(std::string(out, c.size), whole.substr(c.position, c.size));
    } else {
      bool failed = false;
      EXPECT_LT(pread_all(fd, out, c.size, c.position, &failed), c.size) << "the caller's own read is short";
      EXPECT_FALSE(image.copy(c.position, out, c.size)) << "a dropped image serves nothing";
    }
    ::close(fd);
  }
}

// A fault outside every image is none of the image's business: it goes to
// the handler that was there before (run in a fresh process, where that
// handler is installed before the image's), or kills the program as it
// would have without images.
void exit_42(int) { ::_exit(42); }

void fault_outside_the_images(const std::string& path) {
  write_file(path, pattern(4));
  const int fd = ::open(path.c_str(), O_RDWR);
  FileImage image;
  map_whole(image, fd, 4 * kPage);
  if (!image.held()) ::_exit(3);
  void* own = ::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, fd, 0);
  if (own == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(4);
  volatile const char* bytes = static_cast<const char*>(own);
  (void)bytes[2 * kPage];
  ::_exit(5);
}

TEST(FileImageDeathTest, FaultsOutsideTheImagesGoToThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  EXPECT_EXIT(fault_outside_the_images(path), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        struct sigaction previous {};
        previous.sa_handler = &exit_42;
        sigemptyset(&previous.sa_mask);
        ::sigaction(SIGBUS, &previous, nullptr);
        fault_outside_the_images(path);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace tally
