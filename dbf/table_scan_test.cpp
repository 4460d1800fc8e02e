#include "dbf/table_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A table of one 1-byte field with `records` (flag then data each), made
// with the table's own writer.
std::string make_table(TempDir& dir, const std::vector<std::string>& records) {
  const std::string path = dir.file("t.dbf");
  FileHandle file;
  EXPECT_TRUE(file.open(path, "w+b"));
  Table table(file, 3);
  table.add_field("CODE", 'C', 1);
  EXPECT_TRUE(table.write_header() && table.read_header());
  RecordBuffer buffer(table);
  for (const std::string& r : records) {
    buffer.assign_stored(r.data(), r.size());
    EXPECT_TRUE(append_record(table, buffer));
  }
  return path;
}

struct Visit {
  std::vector<std::string> records;  // "n:flag+data" for each record visited.
  TableScan::Step last;
};

Visit scan_all(Table& table, TableScan::Which which, std::size_t block_bytes) {
  Visit v;
  TableScan scan(table, which, block_bytes);
  RecordBuffer buffer(table);
  while ((v.last = scan.next_into(buffer)) == TableScan::Step::kRecord)
    v.records.push_back(std::to_string(scan.record()) + ":" + std::string(buffer.stored(), buffer.stored_size()));
  return v;
}

// Blocks of one, two and many records must visit the same records; a file
// cut inside its last record ends each mode as the table's own navigation
// would.
TEST(TableScan, VisitsWhatEachModeAsksForWhateverTheBlock) {
  using W = TableScan::Which;
  using S = TableScan::Step;
  struct Case {
    const char* name;
    W which;
    std::size_t cut;  // Bytes cut off the end of the file.
    std::vector<std::string> want;
    S last;
  };
  const Case cases[] = {
      {"live", W::kLive, 0, {"1: a", "3: c"}, S::kEnd},
      {"all", W::kAll, 0, {"1: a", "2:*b", "3: c", "4:*d"}, S::kEnd},
      {"live, deleted last record cut short", W::kLive, 1, {"1: a", "3: c"}, S::kEnd},
      {"all, last record cut short", W::kAll, 1, {"1: a", "2:*b", "3: c"}, S::kReadFailed},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {std::size_t{2}, std::size_t{4}, TableScan::kBlockBytes}) {
      SCOPED_TRACE(std::string(c.name) + ", block of " + std::to_string(block) + " bytes");
      TempDir dir;
      const std::string path = make_table(dir, {" a", "*b", " c", "*d"});
      const std::string bytes = read_file(path);
      write_file(path, bytes.substr(0, bytes.size() - c.cut));
      FileHandle file;
      ASSERT_TRUE(file.open(path, "rb"));
      Table table(file, 3);
      ASSERT_TRUE(table.read_header());
      const Visit v = scan_all(table, c.which, block);
      EXPECT_EQ(v.records, c.want);
      EXPECT_EQ(v.last, c.last);
    }
  }
}

TEST(TableScan, WholeBlocksHoldEveryRecordAndStopAtACutRecord) {
  TempDir dir;
  const std::string path = make_table(dir, {" a", "*b", " c", " d", " e"});
  const std::string bytes = read_file(path);
  write_file(path, bytes.substr(0, bytes.size() - 1));  // Record 5 cut short.
  FileHandle file;
  ASSERT_TRUE(file.open(path, "rb"));
  Table table(file, 3);
  ASSERT_TRUE(table.read_header());
  TableScan scan(table, TableScan::Which::kLive, 4);  // Two records a block.
  std::vector<std::string> blocks;
  TableScan::Step step;
  while ((step = scan.next_block()) == TableScan::Step::kRecord)
    blocks.push_back(std::to_string(scan.block_first()) + ":" +
                     std::string(scan.block(), scan.block_count() * table.record_length()));
  EXPECT_THAT(blocks, ElementsAre("1: a*b", "3: c d"));
  EXPECT_EQ(step, TableScan::Step::kReadFailed);
  EXPECT_EQ(scan.block_first() + scan.block_count(), 5u);  // The record a dump names.
}

}  // namespace
}  // namespace tally
