/*
 * Exercises FileLock inside one process, which works because every acquire opens a descriptor of
 * its own and flock sets separately opened descriptors against each other. No test sets a wait, so
 * a refusal is expected at once. Besides conflicts, the tests cover a file replaced under its name
 * and a file that does not exist.
 */
#include "support/file_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FileLock, SharedLocksGoTogetherAndAnExclusiveOneStandsAlone) {
  TempDir dir;
  const std::string path = dir.file("T.DBF");
  write_file(path, "table");
  struct Case {
    const char* name;
    LockMode held;
    LockMode wanted;
    bool granted;
  } cases[] = {
      {"two readers", LockMode::kShared, LockMode::kShared, true},
      {"a writer beside a reader", LockMode::kShared, LockMode::kExclusive, false},
      {"a reader beside a writer", LockMode::kExclusive, LockMode::kShared, false},
      {"two writers", LockMode::kExclusive, LockMode::kExclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileLock first;
    ASSERT_TRUE(first.acquire(path, c.held));
    FileLock second;
    EXPECT_EQ(second.acquire(path, c.wanted), c.granted);
    EXPECT_EQ(second.busy(), !c.granted);
    first.release();
    // Also covers reuse: acquire drops the lock or the busy mark left by the attempt before.
    EXPECT_TRUE(second.acquire(path, c.wanted)) << "free once the first lets go";
  }
}

TEST(FileLock, LocksTheFileTheNameLeadsToNow) {
  TempDir dir;
  const std::string path = dir.file("T.DBF");
  write_file(path, "old");
  FileLock on_old;
  ASSERT_TRUE(on_old.acquire(path, LockMode::kExclusive));
  // Another program puts a new file in place: the lock on the old one no
  // longer keeps anyone from the name.
  write_file(dir.file("T.NEW"), "new");
  // on_old keeps its descriptor open, so the old inode stays in use and its number cannot pass to
  // the new file.
  ASSERT_EQ(std::rename(dir.file("T.NEW").c_str(), path.c_str()), 0);
  FileLock on_new;
  EXPECT_TRUE(on_new.acquire(path, LockMode::kExclusive));
  EXPECT_NE(on_new.inode(), on_old.inode());
}

TEST(FileLock, AMissingFileIsNoLockAndNotBusy) {
  TempDir dir;
  FileLock lock;
  // The open fails before any flock, so busy stays false and acquire does not retry.
  EXPECT_FALSE(lock.acquire(dir.file("NONE.DBF"), LockMode::kShared));
  EXPECT_FALSE(lock.busy());
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace tally
