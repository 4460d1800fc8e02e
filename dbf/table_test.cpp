#include "dbf/record_appender.h"
#include "dbf/table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "testing/testing.h"
#include "support/write_generation.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::message_texts;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// ---------------------------------------------------------------------------
// Fixture files built byte by byte, so that a test states the exact header a
// reader meets.

struct Desc {
  std::string name;  // Up to 11 bytes, written as given and NUL-padded.
  char type;
  uint32_t offset;
  uint8_t length;
  uint8_t decimals = 0;
};

void put_le(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The fixed header and the descriptors; `terminator` (when not -1) follows
// them. Records are appended by the caller.
std::string header_bytes(uint32_t count, uint16_t header_length, uint16_t record_length,
                         const std::vector<Desc>& fields, int terminator = kHeaderTerminator, uint8_t version = 3) {
  std::string out;
  out += static_cast<char>(version);
  out += std::string("\x7D\x05\x11", 3);  // 2025-05-17
  put_le(out, count, 4);
  put_le(out, header_length, 2);
  put_le(out, record_length, 2);
  out += std::string(20, 'r');
  for (const Desc& d : fields) {
    std::string name = d.name.substr(0, 11);
    name.resize(11, '\0');
    out += name;
    out += d.type;
    put_le(out, d.offset, 4);
    out += static_cast<char>(d.length);
    out += static_cast<char>(d.decimals);
    out += std::string(14, 'x');
  }
  if (terminator >= 0) out += static_cast<char>(terminator);
  return out;
}

// A table opened on a file, as an owner does it: the handle outlives the Table.
struct Opened {
  FileHandle file;
  std::unique_ptr<Table> table;
  bool ok = false;

  Opened(const std::string& path, const char* mode = "r+b") {
    if (!file.open(path, mode)) return;
    table = std::make_unique<Table>(file, 3);
    ok = table->read_header();
  }
};

struct FieldSeen {
  std::string name;
  char type;
  uint32_t offset;
  uint16_t length;
  uint8_t stored_length;

  bool operator==(const FieldSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FieldSeen& f) {
  return os << f.name << " " << f.type << " off " << f.offset << " len " << f.length << " stored "
            << int{f.stored_length};
}

// The real fields of an opened table.
std::vector<FieldSeen> fields_of(const Table& t) {
  std::vector<FieldSeen> out;
  for (int i = 0; i < t.field_count(); ++i) {
    const FieldDesc& f = t.field(i);
    out.push_back({f.name(), f.type(), f.offset(), f.length(), f.stored_length()});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Creating a table.

TEST(TableCreate, HeaderBytesAreTheDbaseThreeLayout) {
  TempDir dir;
  std::string path = dir.file("new.dbf");
  {
    FileHandle file;
    ASSERT_TRUE(file.open(path, "w+b"));
    Table t(file, 3);
    EXPECT_EQ(t.add_field("name", 'C', 12), 1);
    EXPECT_EQ(t.add_field("Amount", 'N', 10), 2);
    EXPECT_EQ(t.add_field("AB CD", 'D', 8), 3);  // A blank ends the name as written.
    EXPECT_EQ(t.add_field("ELEVENCHARS", 'C', 255), 4);
    EXPECT_EQ(t.record_length(), 1 + 12 + 10 + 8 + 255);
    t.set_codepage_mark(0x02);
    ASSERT_TRUE(t.write_header());
    EXPECT_EQ(t.current(), 1u);
  }
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);

  std::string expected;
  expected += '\x03';
  expected += static_cast<char>(today.tm_year);
  expected += static_cast<char>(today.tm_mon + 1);
  expected += static_cast<char>(today.tm_mday);
  put_le(expected, 0, 4);                // record_count
  put_le(expected, 32 + 4 * 32 + 1, 2);  // header_length
  put_le(expected, 286, 2);              // record_length
  expected += std::string(17, '\0');     // reserved: zeros, as every reader expects
  expected += '\x02';                    // byte 29: the code page's mark
  expected += std::string(2, '\0');
  auto descriptor = [&](std::string name, char type, uint32_t offset, uint8_t length) {
    name.resize(11, '\0');
    expected += name;
    expected += type;
    put_le(expected, offset, 4);
    expected += static_cast<char>(length);
    expected += '\0';                    // decimals
    expected += std::string(14, '\0');  // reserved
  };
  descriptor("NAME", 'C', 0, 12);
  descriptor("AMOUNT", 'N', 12, 10);
  descriptor("AB", 'D', 22, 8);
  descriptor("ELEVENCHAR", 'C', 30, 255);
  expected += '\x0D';
  EXPECT_EQ(read_file(path), expected);
}

TEST(TableCreate, AppendWritesRecordOneAfterTheTerminatorAndKeepsTheDate) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  // A table from elsewhere with an old date and a trailing end-of-file byte:
  // appending overwrites the 0x1A and leaves the date alone.
  write_file(path, header_bytes(0, 65, 6, {{"CODE", 'C', 0, 5}}) + "\x1A");
  {
    Opened o(path);
    ASSERT_TRUE(o.ok);
    RecordBuffer b(*o.table);
    b.set_field(0, "AB");
    ASSERT_TRUE(append_record(*o.table, b));
    b.set_field(0, "CDEFGH");
    b.mark_deleted();
    ASSERT_TRUE(append_record(*o.table, b));
    EXPECT_EQ(o.table->record_count(), 2u);
  }
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 65u + 2 * 6);
  EXPECT_EQ(bytes.substr(0, 8), header_bytes(2, 65, 6, {}).substr(0, 8));
  EXPECT_EQ(bytes.substr(65), " AB   *CDEFG");
}

TEST(TableCreate, FieldsThatWouldOverflowTheRecordLengthAreRefused) {
  TempDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open(dir.file("wide.dbf"), "w+b"));
  Table t(file, 3);
  int added = 0;
  while (t.add_field("F", 'C', 255) == added + 1) ++added;
  // 1 + 257 * 255 = 65536 would wrap the 16-bit record length.
  EXPECT_EQ(added, 256);
  EXPECT_EQ(t.record_length(), 1 + 256 * 255);
  EXPECT_THAT(message_texts(), ElementsAre("Too many fields for one record"));
}

// ---------------------------------------------------------------------------
// Reading headers.

TEST(TableReadHeader, ReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<FieldSeen> fields;
  };
  const Case cases[] = {
      {"well formed",
       header_bytes(0, 32 * 3 + 33, 1 + 3 + 4 + 8,
                    {{"ID", 'N', 0, 3}, {"name", 'C', 3, 4}, {"born", 'D', 7, 8, 2}}),
       {{"ID", 'N', 0, 3, 3}, {"NAME", 'C', 3, 4, 4}, {"BORN", 'D', 7, 8, 8}}},
      {"no terminator: the first record follows the descriptors",
       header_bytes(0, 32 * 3 + 1, 7, {{"A", 'C', 0, 3}, {"B", 'C', 3, 3}}, ' '),
       {{"A", 'C', 0, 3, 3}, {"B", 'C', 3, 3, 3}}},
      {"terminator 0x0A in its place", header_bytes(0, 65, 3, {{"Z", 'N', 0, 2}}, 0x0A), {{"Z", 'N', 0, 2, 2}}},
      {"header_length leaves no room for a terminator: every field is read by its descriptors",
       header_bytes(0, 32 * 3, 7, {{"A", 'C', 0, 3}, {"B", 'C', 3, 3}}, -1),
       {{"A", 'C', 0, 3, 3}, {"B", 'C', 3, 3, 3}}},
      {"header_length shorter than the descriptors", header_bytes(0, 40, 7, {{"A", 'C', 0, 3}, {"B", 'C', 3, 3}}),
       {}},
      {"no fields", header_bytes(0, 33, 1, {}), {}},
      {"non-zero offsets taken as stored, a later 0 follows the previous field",
       header_bytes(0, 32 * 4 + 1, 1 + 12, {{"A", 'C', 0, 4}, {"B", 'C', 6, 4}, {"C", 'C', 0, 2}}),
       {{"A", 'C', 0, 4, 4}, {"B", 'C', 6, 4, 4}, {"C", 'C', 10, 2, 2}}},
      {"every offset 0: fields follow each other",
       header_bytes(0, 32 * 4 + 1, 1 + 9, {{"A", 'C', 0, 4}, {"B", 'C', 0, 3}, {"C", 'C', 0, 2}}),
       {{"A", 'C', 0, 4, 4}, {"B", 'C', 4, 3, 3}, {"C", 'C', 7, 2, 2}}},
      {"names: blank inside, lower case, 11 bytes without NUL, garbage after NUL",
       header_bytes(0, 32 * 5 + 1, 1 + 4,
                    {{"AB CD", 'C', 0, 1},
                     {"mixed_Case", 'C', 1, 1},
                     {"ABCDEFGHIJK", 'C', 2, 1},
                     {std::string("REGN\0tz\x05S", 9), 'N', 3, 1}}),
       {{"AB", 'C', 0, 1, 1}, {"MIXED_CASE", 'C', 1, 1, 1}, {"ABCDEFGHIJ", 'C', 2, 1, 1}, {"REGN", 'N', 3, 1, 1}}},
      {"offsets counted from the deletion flag are read as one less",
       header_bytes(0, 32 * 4 + 1, 1 + 10 + 5 + 8, {{"NAME", 'C', 1, 10}, {"QTY", 'N', 11, 5}, {"BORN", 'D', 16, 8}}),
       {{"NAME", 'C', 0, 10, 10}, {"QTY", 'N', 10, 5, 5}, {"BORN", 'D', 15, 8, 8}}},
      {"a lone field at offset 1 counts from the flag", header_bytes(0, 65, 5, {{"A", 'C', 1, 4}}),
       {{"A", 'C', 0, 4, 4}}},
      {"first offset 1 but not rising: taken as stored",
       header_bytes(0, 32 * 3 + 1, 1 + 6, {{"A", 'C', 1, 3}, {"B", 'C', 1, 2}}),
       {{"A", 'C', 1, 3, 3}, {"B", 'C', 1, 2, 2}}},
      {"offsets that are memory addresses: each field follows the previous one",
       header_bytes(0, 32 * 3 + 1, 1 + 100 + 20,
                    {{"CHARACTER", 'C', 1242824707u, 100}, {"NUMERICAL", 'N', 1242824807u, 20, 2}}),
       {{"CHARACTER", 'C', 0, 100, 100}, {"NUMERICAL", 'N', 100, 20, 20}}},
      {"an offset that would reach past the record follows the previous field",
       header_bytes(0, 32 * 3 + 1, 1 + 8, {{"A", 'C', 0, 4}, {"B", 'C', 6, 4}}),
       {{"A", 'C', 0, 4, 4}, {"B", 'C', 4, 4, 4}}},
      {"a field reaching past the record is cut; its stored length is kept",
       header_bytes(0, 32 * 5 + 1, 1016,
                    {{"NAME", 'C', 0, 254}, {"LINE", 'C', 0, 254}, {"MORE", 'C', 0, 254}, {"LAST", 'C', 0, 254}}),
       {{"NAME", 'C', 0, 254, 254}, {"LINE", 'C', 254, 254, 254}, {"MORE", 'C', 508, 254, 254},
        {"LAST", 'C', 762, 253, 254}}},
      {"record length shorter than the fields: the last ones are cut to nothing",
       header_bytes(0, 32 * 4 + 1, 1 + 5, {{"A", 'C', 0, 4}, {"B", 'C', 4, 4}, {"C", 'C', 8, 4}}),
       {{"A", 'C', 0, 4, 4}, {"B", 'C', 4, 1, 4}, {"C", 'C', 5, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("t.dbf");
    write_file(path, c.bytes);
    Opened o(path, "rb");
    ASSERT_TRUE(o.ok);
    EXPECT_THAT(message_texts(), ElementsAre());
    EXPECT_EQ(fields_of(*o.table), c.fields);
    // Whatever the descriptors said, every field lies inside the record data.
    const Table& t = *o.table;
    for (int i = 0; i <= t.field_count(); ++i)
      EXPECT_LE(t.field(i).offset() + t.field(i).length(), t.record_length() - 1u) << t.field(i).name();
    EXPECT_EQ(t.current(), 1u);
  }
}

TEST(TableReadHeader, KeepsTheHeaderAndAddsAllFields) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  // 300-byte records: ALL_FIELDS is 299 long, its stored byte the low 8 bits.
  write_file(path, header_bytes(7, 32 * 4 + 1, 300,
                                {{"A", 'C', 0, 255}, {"B", 'N', 255, 40, 2}, {"C", 'D', 295, 4}}, kHeaderTerminator,
                                0x8B));
  Opened o(path, "rb");
  ASSERT_TRUE(o.ok);
  const Table& t = *o.table;
  EXPECT_EQ(t.version(), 0x8B);
  EXPECT_EQ(t.date(), (std::array<uint8_t, 3>{0x7D, 0x05, 0x11}));
  EXPECT_EQ(t.record_count(), 7u);
  EXPECT_EQ(t.header_length(), 129);
  EXPECT_EQ(t.record_length(), 300);
  EXPECT_EQ(t.reserved()[0], 'r');
  EXPECT_EQ(t.field_count(), 3);
  EXPECT_EQ(t.field_index("all_fields"), 3);
  EXPECT_EQ(t.field_index("b"), 1);
  EXPECT_EQ(t.field_index("NOPE"), -1);
  const FieldDesc& all = t.field(3);
  EXPECT_STREQ(all.name(), "ALL_FIELDS");
  EXPECT_EQ(all.type(), 'C');
  EXPECT_EQ(all.offset(), 0u);
  EXPECT_EQ(all.length(), 299);
  EXPECT_EQ(all.stored_length(), 299 & 0xFF);
  EXPECT_EQ(all.decimals(), 0);
  EXPECT_EQ(t.field(1).decimals(), 2);
  EXPECT_EQ(t.field(1).reserved()[0], 'x');
}

TEST(TableReadHeader, DuplicateNamesFindTheFirst) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  write_file(path, header_bytes(0, 32 * 3 + 1, 5, {{"Point_ID", 'C', 0, 2}, {"POINT_ID", 'C', 2, 2}}));
  Opened o(path, "rb");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.table->field_count(), 2);
  EXPECT_EQ(o.table->field_index("point_id"), 0);
}

TEST(TableReadHeader, WriteHeaderAfterReadWritesTheRealFieldsBack) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  // Reserved bytes, descriptor reserved bytes, version and date from
  // elsewhere come back unchanged; ALL_FIELDS is never written.
  std::string original = header_bytes(2, 32 * 4 + 1, 1 + 3 + 4 + 8,
                                      {{"ID", 'N', 0, 3}, {"NAME", 'C', 3, 4}, {"BORN", 'D', 7, 8, 2}},
                                      kHeaderTerminator, 0x83) +
                         " 12Ann 20010203*34Bob 19991231";
  write_file(path, original);
  {
    Opened o(path);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.table->write_header());
  }
  EXPECT_EQ(read_file(path), original);
}

TEST(TableReadHeader, OffsetsFromAnotherProgramAreWrittenBackAsTrueOffsets) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  write_file(path, read_file(std::string(TALLY_SOURCE_DIR) + "/dbf/testdata/python_dbf.dbf"));
  {
    Opened o(path);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.table->write_header());
  }
  std::string bytes = read_file(path);
  auto stored_offset = [&](int i) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 32 + 32 * i + 12;
    return p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
  };
  EXPECT_EQ(stored_offset(0), 0);
  EXPECT_EQ(stored_offset(1), 10);
  EXPECT_EQ(stored_offset(2), 15);
}

// Visual FoxPro counts a field's offset from the deletion flag, and it and
// python3-dbf take the offsets as stored: a header written back (pack,
// transcode) keeps them so, whatever convention they were read in.
TEST(TableReadHeader, VisualFoxProOffsetsAreWrittenFromTheFlag) {
  for (const uint32_t first : {0u, 1u}) {
    SCOPED_TRACE(first == 1 ? "read from the flag" : "read as data offsets");
    TempDir dir;
    const std::string path = dir.file("t.dbf");
    write_file(path, header_bytes(0, 32 * 3 + 1, 1 + 10 + 4,
                                  {{"NAME", 'C', first, 10}, {"NOTES", 'M', first + 10, 4}}, kHeaderTerminator, 0x30));
    {
      Opened o(path);
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(o.table->field(1).offset(), 10u);
      ASSERT_TRUE(o.table->write_header());
    }
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes[32 + 12], 1);
    EXPECT_EQ(bytes[64 + 12], 11);
  }
}

// A table written by python3-dbf (dbf/testdata/make_python_dbf.py), whose
// offsets count the deletion flag as byte 0.
TEST(TableReadHeader, ReadsATableWrittenByPythonDbf) {
  Opened o(std::string(TALLY_SOURCE_DIR) + "/dbf/testdata/python_dbf.dbf", "rb");
  ASSERT_TRUE(o.ok);
  Table& t = *o.table;
  EXPECT_EQ(fields_of(t), (std::vector<FieldSeen>{{"NAME", 'C', 0, 10, 10}, {"QTY", 'N', 10, 5, 5},
                                                  {"BORN", 'D', 15, 8, 8}}));
  ASSERT_EQ(t.record_count(), 3u);
  RecordBuffer b(t);
  struct Row {
    bool deleted;
    const char* name;
    const char* qty;
    const char* born;
  };
  const Row rows[] = {{false, "Ada       ", "   12", "18151210"},
                      {true, "Grace     ", "    7", "19061209"},
                      {false, "Linus     ", "  345", "19691228"}};
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(t.read_record(b, n));
    const Row& r = rows[n - 1];
    EXPECT_EQ(b.is_deleted(), r.deleted);
    EXPECT_EQ(b.field_ref(0).text(), r.name);
    EXPECT_EQ(b.field_ref(1).text(), r.qty);
    EXPECT_EQ(b.field_ref(2).text(), r.born);
  }
}

TEST(TableReadHeader, CorruptHeaders) {
  const std::string good = header_bytes(1, 65, 6, {{"CODE", 'C', 0, 5}}) + " ABCDE";
  auto with = [&](std::size_t offset, std::string bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"cut inside the record count", good.substr(0, 6)},
      {"cut inside the reserved bytes", good.substr(0, 31)},
      {"record_length 0 at offset 10", with(10, std::string(2, '\0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_messages();
    TempDir dir;
    std::string path = dir.file("t.dbf");
    write_file(path, c.bytes);
    Opened o(path, "rb");
    EXPECT_FALSE(o.ok);
    EXPECT_THAT(message_texts(), ElementsAre("Error reading header"));
    EXPECT_EQ(testing::messages().back().code, 1);
  }
}

TEST(TableReadHeader, CutInsideADescriptorEndsTheFieldList) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  std::string bytes = header_bytes(0, 97, 9, {{"A", 'C', 0, 4}, {"B", 'C', 4, 4}});
  write_file(path, bytes.substr(0, 32 + 32 + 20));
  Opened o(path, "rb");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(fields_of(*o.table), (std::vector<FieldSeen>{{"A", 'C', 0, 4, 4}}));
  EXPECT_THAT(message_texts(), ElementsAre());
}

// A stream that cannot seek (a pipe) reads the header but cannot be
// positioned at the first record.
TEST(TableReadHeader, SeekFailureAfterTheHeader) {
  TempDir dir;
  std::string path = dir.file("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string bytes = header_bytes(0, 65, 6, {{"CODE", 'C', 0, 5}});
  std::thread writer([&] {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  {
    Opened o(path, "rb");
    EXPECT_FALSE(o.ok);
  }
  writer.join();
  EXPECT_THAT(message_texts(), ElementsAre("Seek error after reading header"));
}

TEST(TableWriteHeader, FailedWriteIsReported) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  write_file(path, header_bytes(0, 65, 6, {{"CODE", 'C', 0, 5}}));
  Opened o(path, "rb");  // Read-only: every write fails.
  ASSERT_TRUE(o.ok);
  EXPECT_FALSE(o.table->write_header());
  EXPECT_THAT(message_texts(), ElementsAre("Error saving header"));
  EXPECT_EQ(last_code(), 1);

  RecordBuffer b(*o.table);
  EXPECT_FALSE(o.table->write_record(b, 1));
  EXPECT_FALSE(o.table->write_record_count());
  EXPECT_EQ(message_texts().size(), 1u);  // Record writes report nothing themselves.
  EXPECT_FALSE(append_record(*o.table, b));  // The appender does.
  EXPECT_EQ(o.table->record_count(), 0u);
  EXPECT_THAT(message_texts(), ElementsAre("Error saving header", "Problem saving record"));
}

TEST(TableWriteHeader, FullDeviceIsNotReportedAsSuccess) {
  FileHandle file;
  ASSERT_TRUE(file.open("/dev/full", "r+b"));
  Table t(file, 3);
  t.add_field("CODE", 'C', 5);
  EXPECT_FALSE(t.write_header());
  EXPECT_THAT(message_texts(), ElementsAre("Error saving header"));
  RecordBuffer b(t);
  EXPECT_FALSE(t.write_record(b, 1));
}

// ---------------------------------------------------------------------------
// Records.

class TableRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.dbf");
    FileHandle file;
    ASSERT_TRUE(file.open(path_, "w+b"));
    Table t(file, 3);
    t.add_field("CODE", 'C', 4);
    t.add_field("QTY", 'N', 3);
    ASSERT_TRUE(t.write_header());
    RecordBuffer b(t);
    for (const char* code : {"AAAA", "BBBB", "CCCC"}) {
      b.set_field(0, code);
      b.set_field(1, "  1");
      ASSERT_TRUE(append_record(t, b));
    }
  }
  // The record bytes (flag and data) of record n as the file holds them.
  std::string stored(uint32_t n) { return read_file(path_).substr(32 * 3 + 1 + (n - 1) * 8, 8); }

  TempDir dir_;
  std::string path_;
};

TEST_F(TableRecords, ReadRewriteDeleteUndelete) {
  Opened o(path_);
  ASSERT_TRUE(o.ok);
  Table& t = *o.table;
  ASSERT_EQ(t.record_count(), 3u);
  RecordBuffer b(t);
  ASSERT_TRUE(t.read_record(b, 2));
  EXPECT_EQ(b.field_ref(0).text(), "BBBB");
  EXPECT_EQ(t.current(), 2u);

  b.set_field(1, "42");
  ASSERT_TRUE(t.write_record(b, 2));
  EXPECT_EQ(stored(2), " BBBB42 ");

  b.mark_deleted();
  ASSERT_TRUE(t.write_record(b, 0));  // 0: the current record.
  EXPECT_EQ(stored(2), "*BBBB42 ");
  EXPECT_TRUE(t.is_deleted(2));
  EXPECT_FALSE(t.is_deleted(1));
  EXPECT_FALSE(t.is_deleted(3));

  b.mark_live();
  ASSERT_TRUE(t.write_record(b, 2));
  EXPECT_EQ(stored(2), " BBBB42 ");
  EXPECT_FALSE(t.is_deleted(0));
  // Neighbours and the count are untouched by rewrites.
  EXPECT_EQ(stored(1), " AAAA  1");
  EXPECT_EQ(stored(3), " CCCC  1");
  EXPECT_EQ(read_file(path_).size(), 97u + 3 * 8);
  EXPECT_EQ(read_file(path_)[4], 3);
}

TEST_F(TableRecords, PositionsOutsideTheTable) {
  Opened o(path_);
  ASSERT_TRUE(o.ok);
  Table& t = *o.table;
  RecordBuffer b(t);
  EXPECT_FALSE(t.goto_record(0));
  EXPECT_EQ(t.current(), 0u);
  // Past the end: no record to read, none deleted, but positioning succeeds.
  EXPECT_FALSE(t.is_deleted(4));
  EXPECT_EQ(t.current(), 4u);
  EXPECT_FALSE(t.read_record(b, 4));
  EXPECT_FALSE(t.is_deleted(1000000));
  EXPECT_TRUE(t.goto_record(4));  // The append position.
  EXPECT_THAT(message_texts(), ElementsAre());
}

TEST_F(TableRecords, ReadRecordOfACutRecordFails) {
  std::string bytes = read_file(path_);
  write_file(path_, bytes.substr(0, bytes.size() - 3));
  Opened o(path_, "rb");
  ASSERT_TRUE(o.ok);
  RecordBuffer b(*o.table);
  EXPECT_TRUE(o.table->read_record(b, 2));
  EXPECT_FALSE(o.table->read_record(b, 3));
}

TEST_F(TableRecords, ABufferOfAnotherSizeIsRefused) {
  std::string before = read_file(path_);
  FileHandle file;
  ASSERT_TRUE(file.open(path_, "r+b"));
  Table t(file, 3);
  RecordBuffer early(t);  // Made before the header was read: no data bytes.
  ASSERT_TRUE(t.read_header());
  EXPECT_FALSE(t.read_record(early, 1));
  EXPECT_FALSE(t.write_record(early, 1));
  EXPECT_FALSE(append_record(t, early));
  EXPECT_EQ(t.record_count(), 3u);
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(TableRecords, RawRecordsInBlocks) {
  Opened o(path_, "rb");
  ASSERT_TRUE(o.ok);
  char out[3 * 8];
  EXPECT_EQ(o.table->read_raw_records(2, 5, out), 2u);  // Only 2 and 3 exist.
  EXPECT_EQ(std::string(out, 16), " BBBB  1 CCCC  1");
  EXPECT_EQ(o.table->read_raw_records(0, 1, out), 0u);
}

// A walk in record order is served from a block read ahead. The block must
// never outlive a write of this program, through this table or another
// handle, nor the start of the next command.
TEST_F(TableRecords, ReadAheadNeverOutlivesAWrite) {
  Opened reader(path_, "rb");
  Opened writer(path_);
  ASSERT_TRUE(reader.ok && writer.ok);
  RecordBuffer r(*reader.table), w(*writer.table);
  ASSERT_TRUE(reader.table->read_record(r, 1));
  ASSERT_TRUE(reader.table->read_record(r, 2));  // Sequential: block read.
  EXPECT_EQ(r.field_ref(0).text(), "BBBB");

  ASSERT_TRUE(writer.table->read_record(w, 3));
  w.set_field(0, "ZZZZ");
  ASSERT_TRUE(writer.table->write_record(w, 3));
  ASSERT_TRUE(reader.table->read_record(r, 3));
  EXPECT_EQ(r.field_ref(0).text(), "ZZZZ");

  // Bytes changed by another program are seen once the cached copies are
  // forgotten, as every command starts.
  ASSERT_TRUE(reader.table->read_record(r, 1));
  ASSERT_TRUE(reader.table->read_record(r, 2));
  std::string bytes = read_file(path_);
  bytes[97 + 2 * 8 + 1] = 'Y';
  write_file(path_, bytes);
  ASSERT_TRUE(reader.table->read_record(r, 3));
  EXPECT_EQ(r.field_ref(0).text(), "ZZZZ");
  forget_cached_file_contents();
  ASSERT_TRUE(reader.table->read_record(r, 3));
  EXPECT_EQ(r.field_ref(0).text(), "YZZZ");
}

// A table of `count` records whose one field N (C 5) holds the record's
// number, for the tests of the image of the records.
void write_numbered_table(const std::string& path, uint32_t count) {
  FileHandle file;
  ASSERT_TRUE(file.open(path, "w+b"));
  Table t(file, 3);
  t.add_field("N", 'C', 5);
  ASSERT_TRUE(t.write_header());
  RecordBuffer b(t);
  for (uint32_t i = 1; i <= count; ++i) {
    b.set_field(0, std::to_string(i));
    ASSERT_TRUE(append_record(t, b));
  }
}

// A long walk out of record order (an index's order) reads the records once
// into memory. That copy follows this table's own writes, is dropped by any
// other write of the program, and is forgotten as each command starts.
TEST(TableImage, ScatteredReadsNeverServeBytesTheProgramOverwrote) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  const uint32_t count = 10000;  // Read every other one: past the 4096 reads that make the copy.
  write_numbered_table(path, count);
  Opened reader(path, "rb");
  Opened writer(path);
  ASSERT_TRUE(reader.ok && writer.ok);
  RecordBuffer r(*reader.table), w(*writer.table), own(*writer.table);
  auto text_of = [&](Table& t, RecordBuffer& b, uint32_t n) {
    EXPECT_TRUE(t.read_record(b, n));
    return std::string(b.field_ref(0).text());
  };
  auto padded = [](uint32_t n) {
    std::string s = std::to_string(n);
    return s + std::string(5 - s.size(), ' ');
  };
  // Every other record from the end: never the next one, so no read-ahead.
  for (uint32_t n = count; n > 1; n -= 2) ASSERT_EQ(text_of(*reader.table, r, n), padded(n));
  for (uint32_t n = count; n > 1; n -= 2) text_of(*writer.table, own, n);

  w.set_field(0, "AAAAA");
  ASSERT_TRUE(writer.table->write_record(w, 10));  // Through the writer's own copy.
  EXPECT_EQ(text_of(*writer.table, own, 10), "AAAAA");
  EXPECT_EQ(text_of(*reader.table, r, 10), "AAAAA");
  EXPECT_EQ(text_of(*reader.table, r, 3000), padded(3000));

  std::string bytes = read_file(path);
  bytes[32 + 32 + 1 + 19 * 6 + 1] = 'Z';  // Record 20, by another program.
  write_file(path, bytes);
  forget_cached_file_contents();
  EXPECT_EQ(text_of(*writer.table, own, 20), "Z0   ");
}

// Another program cuts the table short while a walk out of record order
// reads it from its image: a record past the new end is a failed read, as
// it is without an image, and the records still there read as before.
TEST(TableImage, ATableCutShortUnderAWalkGivesFailedReadsNotADeath) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  const uint32_t count = 10000;
  write_numbered_table(path, count);
  Opened reader(path, "rb");
  ASSERT_TRUE(reader.ok);
  RecordBuffer r(*reader.table);
  for (uint32_t n = count; n > 1; n -= 2) ASSERT_TRUE(reader.table->read_record(r, n));
  ASSERT_EQ(::truncate(path.c_str(), 32 + 32 + 1 + 1000 * 6), 0);
  struct Case {
    uint32_t record;
    bool read;
  } cases[] = {{9001, false}, {500, true}, {7777, false}, {1000, true}, {1001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(reader.table->read_record(r, c.record), c.read);
    if (c.read) EXPECT_EQ(std::stoul(std::string(r.field_ref(0).text())), c.record);
  }
  EXPECT_THAT(message_texts(), ElementsAre());
}

// Record positions are 64-bit: a record whose position passes 4 GiB must not
// wrap around onto an early record.
TEST(TablePositions, LargeRecordNumbersDoNotWrap) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  write_file(path, header_bytes(0, 65535, 65535, {{"A", 'C', 0, 255}}));
  Opened o(path);
  ASSERT_TRUE(o.ok);
  Table& t = *o.table;
  RecordBuffer b(t);
  b.set_field(0, "far");
  struct Case {
    uint32_t n;
    uint64_t position;
    bool seek;  // Can a file (sparse here) reach that far?
  };
  const Case cases[] = {
      {1, 65535, true},
      {65538, 65535 + 65537ull * 65535, true},  // 32-bit arithmetic gives 65535 + 0x1FFFF.
      {UINT32_MAX, 65535 + (uint64_t{UINT32_MAX} - 1) * 65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(t.record_position(c.n), c.position);
    if (!c.seek) continue;
    // The record lands exactly there: the file ends with it.
    ASSERT_TRUE(t.write_record(b, c.n));
    EXPECT_EQ(std::filesystem::file_size(path), c.position + 65535);
  }
}

// ---------------------------------------------------------------------------
// Record buffers.

TEST(RecordBuffer, SetFieldCutsPadsAndReplacesNewlines) {
  TempDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open(dir.file("t.dbf"), "w+b"));
  Table t(file, 3);
  t.add_field("A", 'C', 2);
  t.add_field("B", 'C', 5);
  t.add_field("C", 'N', 2);
  RecordBuffer b(t);
  EXPECT_EQ(b.size(), 9u);
  EXPECT_EQ(std::string(b.data(), 9), std::string(9, ' '));
  EXPECT_FALSE(b.is_deleted());
  struct Case {
    const char* name;
    std::string text;
    const char* record;  // Whole data area after setting field B.
  };
  const Case cases[] = {
      {"shorter text is padded with blanks", "ab", "--ab   ++"},
      {"longer text keeps the first length characters", "abcdefgh", "--abcde++"},
      {"newlines become blanks", "a\nb\nc", "--a b c++"},
      {"exactly the length", "12345", "--12345++"},
      {"empty text blanks the field", "", "--     ++"},
      {"a NUL ends the text", std::string("ab\0cd", 5), "--ab   ++"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.set_field(0, "--");
    b.set_field(2, "++");
    EXPECT_TRUE(b.set_field(1, c.text));
    EXPECT_EQ(std::string(b.data(), 9), c.record);
  }
  FieldRef r = b.field_ref(1);
  EXPECT_EQ(r.type, 'C');
  EXPECT_EQ(r.length, 5);
  EXPECT_EQ(r.data, b.data() + 2);
  b.mark_deleted();
  EXPECT_TRUE(b.is_deleted());
  b.clear();
  EXPECT_FALSE(b.is_deleted());
  EXPECT_EQ(std::string(b.data(), 9), std::string(9, ' '));
  EXPECT_FALSE(b.set_field(7, "x"));  // No such field.
}

TEST(RecordBuffer, AllFieldsCoversTheWholeRecord) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  write_file(path, header_bytes(1, 97, 8, {{"A", 'C', 0, 3}, {"B", 'C', 3, 4}}) + " abcdefg");
  Opened o(path);
  ASSERT_TRUE(o.ok);
  RecordBuffer b(*o.table);
  ASSERT_TRUE(o.table->read_record(b, 1));
  int all = o.table->field_index("ALL_FIELDS");
  EXPECT_EQ(b.field_ref(all).text(), "abcdefg");
  b.set_field(all, "XYZ");
  EXPECT_EQ(b.field_ref(0).text(), "XYZ");
  EXPECT_EQ(b.field_ref(1).text(), "    ");
}

// ---------------------------------------------------------------------------
// What other programs read from a table made here: python3-dbfread and
// python3-dbf, run through Debian's /usr/bin/python3.

// Runs `command` and answers what it wrote on stdout and stderr.
std::string run(const std::string& command) {
  std::string out;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) out += "exit status " + std::to_string(status) + "\n";
  return out;
}

constexpr const char* kPeerScript = R"(import sys
import dbf
import dbfread

path = sys.argv[1]
t = dbfread.DBF(path, char_decode_errors="strict")
print("dbfread", len(t), "live", len(t.deleted), "deleted")
for f in t.fields:
    print("field", f.name, f.type, f.length, f.decimal_count)
for r in t:
    print("live", " | ".join(repr(v) for v in r.values()))
for r in t.deleted:
    print("deleted", " | ".join(repr(v) for v in r.values()))
# python3-dbf refuses any table whose byte 29 (its codepage byte) it does not
# know, and a new table has 0x20 there, as all of bytes 12-31; it reads a copy
# with that one byte set to 0 ("no codepage").
copy = path + ".cp0.dbf"
with open(path, "rb") as f:
    data = bytearray(f.read())
data[29] = 0
with open(copy, "wb") as f:
    f.write(data)
t = dbf.Table(copy)
t.open(dbf.READ_ONLY)
print("dbf", len(t), "records:", "; ".join(t.structure()))
for r in t:
    print("deleted" if dbf.is_deleted(r) else "live", " | ".join(repr(v) for v in r))
t.close()
)";

TEST(TablePeers, PythonDbfreadAndDbfReadATableMadeHere) {
  TempDir dir;
  std::string path = dir.file("made.dbf");
  {
    FileHandle file;
    ASSERT_TRUE(file.open(path, "w+b"));
    Table t(file, 3);
    t.add_field("NAME", 'C', 12);
    t.add_field("QTY", 'N', 5);
    t.add_field("PRICE", 'N', 10, 2);
    t.add_field("BORN", 'D', 8);
    t.add_field("PAID", 'L', 1);
    ASSERT_TRUE(t.write_header());
    RecordBuffer b(t);
    struct Row {
      bool deleted;
      const char* values[5];
    };
    const Row rows[] = {
        {false, {"Ann Smith", "   12", "   1234.50", "19700101", "T"}},
        {true, {"Bob Jones", "    7", "      0.99", "19991231", "F"}},
        {false, {"Carla Diaz-Longname", "   -3", "    -10.00", "", "?"}},
        {true, {"Dan\nBrown", "    0", "      0.00", "20240229", "N"}},
    };
    for (const Row& r : rows) {
      b.clear();
      for (int i = 0; i < 5; ++i) b.set_field(i, r.values[i]);
      if (r.deleted) b.mark_deleted();
      ASSERT_TRUE(append_record(t, b));
    }
    // Undelete the last one in place.
    ASSERT_TRUE(t.read_record(b, 4));
    b.mark_live();
    ASSERT_TRUE(t.write_record(b, 4));
  }
  std::string script = dir.file("peers.py");
  write_file(script, kPeerScript);
  EXPECT_EQ(run("/usr/bin/python3 " + script + " " + path),
            "dbfread 3 live 1 deleted\n"
            "field NAME C 12 0\n"
            "field QTY N 5 0\n"
            "field PRICE N 10 2\n"
            "field BORN D 8 0\n"
            "field PAID L 1 0\n"
            "live 'Ann Smith' | 12 | 1234.5 | datetime.date(1970, 1, 1) | True\n"
            "live 'Carla Diaz-L' | -3 | -10.0 | None | None\n"
            "live 'Dan Brown' | 0 | 0.0 | datetime.date(2024, 2, 29) | False\n"
            "deleted 'Bob Jones' | 7 | 0.99 | datetime.date(1999, 12, 31) | False\n"
            "dbf 4 records: name C(12); qty N(5,0); price N(10,2); born D; paid L\n"
            "live 'Ann Smith   ' | 12 | 1234.5 | datetime.date(1970, 1, 1) | True\n"
            "deleted 'Bob Jones   ' | 7 | 0.99 | datetime.date(1999, 12, 31) | False\n"
            "live 'Carla Diaz-L' | -3 | -10.0 | None | None\n"
            "live 'Dan Brown   ' | 0 | 0.0 | datetime.date(2024, 2, 29) | False\n");
}

// ---------------------------------------------------------------------------
// Real files written by other programs (testing::corpus_dir(), see its
// README), and the project's own tables with the same oddities
// (dbf/testdata/make_quirks.py), described alike by a MANIFEST.tsv.

struct ManifestEntry {
  uint32_t records;
  uint16_t header_length;
  uint16_t record_length;
  std::vector<std::pair<std::string, std::string>> fields;  // name bytes, "T(len,dec)"
};

// MANIFEST.tsv shows name bytes as Latin-1 characters in UTF-8, with \xNN for
// control bytes; this turns them back into the stored bytes.
std::string manifest_bytes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 4;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::map<std::string, ManifestEntry> read_manifest(const std::string& dir) {
  std::map<std::string, ManifestEntry> out;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // Column names.
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (cols.size() < 9 || cols[3] == "memo") continue;
    ManifestEntry e{static_cast<uint32_t>(std::stoul(cols[4])), static_cast<uint16_t>(std::stoul(cols[5])),
                    static_cast<uint16_t>(std::stoul(cols[6])), {}};
    std::string_view list = cols[8];
    while (!list.empty()) {
      std::size_t end = list.find("; ");
      std::string_view item = list.substr(0, end);
      std::size_t space = item.rfind(' ');
      e.fields.emplace_back(manifest_bytes(item.substr(0, space)), std::string(item.substr(space + 1)));
      list = end == std::string_view::npos ? std::string_view() : list.substr(end + 2);
    }
    out[cols[0]] = std::move(e);
  }
  return out;
}

// Every table the manifest of `dir` lists opens with the record count,
// lengths and fields the reading rules give; `seen` counts them.
void check_manifest_tables(const std::string& dir, int& seen) {
  const std::map<std::string, ManifestEntry> manifest = read_manifest(dir);
  // Where the reading rules give other fields than the descriptors list.
  const std::map<std::string, std::string> field_exceptions = {
      // Deliberately broken: 16 header bytes repeated shift every descriptor.
      {"shapefilejs__bad.dbf", "garbled"},
      {"shifted_descriptors.dbf", "garbled"},
      // dBASE II: another layout altogether; it must only not crash.
      {"infused__dbase_02.dbf", "dbase2"},
      {"dbase2.dbf", "dbase2"},
  };
  // Fields whose writer counted the decimals byte as a high length byte
  // (NOTE C(44,1) as 300 bytes): the record length says so, and they are
  // read at their whole length. File and field index to the bytes the field takes.
  const std::map<std::pair<std::string, int>, uint32_t> room_taken = {
      {{"phpxbase__pr90.dbf", 3}, 300},
      {{"high_byte_length.dbf", 1}, 300},
  };
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string file = entry.path().filename().string();
    auto m = manifest.find(file);
    if (m == manifest.end()) continue;
    SCOPED_TRACE(file);
    ++seen;
    testing::clear_messages();
    Opened o(entry.path().string(), "rb");
    auto exception = field_exceptions.find(file);
    std::string why = exception == field_exceptions.end() ? "" : exception->second;
    if (why == "dbase2") {
      // Whatever it says, reading the header and every record it seems to
      // have stays inside the buffers.
      if (o.ok) {
        RecordBuffer b(*o.table);
        for (uint32_t n = 1; n <= o.table->record_count() && o.table->read_record(b, n); ++n) {
        }
      }
      continue;
    }
    ASSERT_TRUE(o.ok);
    EXPECT_THAT(message_texts(), ElementsAre());
    const Table& t = *o.table;
    const ManifestEntry& e = m->second;
    EXPECT_EQ(t.record_count(), e.records);
    EXPECT_EQ(t.header_length(), e.header_length);
    EXPECT_EQ(t.record_length(), e.record_length);
    EXPECT_EQ(t.field(t.field_count()).length(), t.record_length() - 1);

    const uint32_t size = t.record_length() - 1u;
    if (why == "no fields") {
      EXPECT_EQ(t.field_count(), 0);
    } else if (why.empty()) {
      ASSERT_EQ(t.field_count(), static_cast<int>(e.fields.size()));
      uint32_t offset = 0;
      std::vector<std::string> names;
      for (int i = 0; i < t.field_count(); ++i) {
        const FieldDesc& f = t.field(i);
        std::string name = e.fields[i].first;
        name = name.substr(0, std::min(name.find(' '), std::size_t{kMaxFieldNameLength}));
        for (char& ch : name) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        // A name repeated is told apart by a number (POINT_ID_2).
        if (std::find(names.begin(), names.end(), name) != names.end()) name = name.substr(0, 8) + "_2";
        names.push_back(name);
        const std::string& shape = e.fields[i].second;  // "C(12,0)"
        unsigned length = std::stoul(shape.substr(2));
        SCOPED_TRACE(name);
        EXPECT_EQ(f.name(), name);
        EXPECT_EQ(f.type(), shape[0]);
        EXPECT_EQ(f.stored_length(), length);
        EXPECT_EQ(f.offset(), std::min(offset, size));
        auto room = room_taken.find({file, i});
        EXPECT_EQ(f.length(), std::min<uint32_t>(room == room_taken.end() ? length : room->second, size - f.offset()));
        offset += room == room_taken.end() ? length : room->second;
      }
    }
    // Every record of the header can be read, and every field stays inside.
    RecordBuffer b(t);
    for (uint32_t n = 1; n <= t.record_count(); ++n) ASSERT_TRUE(o.table->read_record(b, n)) << n;
    for (int i = 0; i <= t.field_count(); ++i) EXPECT_LE(t.field(i).offset() + t.field(i).length(), size);
  }
}

TEST(TableQuirks, EveryFileOpensWithTheFieldsOfTheReadingRules) {
  int seen = 0;
  check_manifest_tables(testing::quirks_dir(), seen);
  EXPECT_EQ(seen, 29);
}

TEST(TableCorpus, EveryFileOpensWithTheFieldsOfTheReadingRules) {
  const std::string corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << testing::kNoCorpus;
  int seen = 0;
  check_manifest_tables(corpus, seen);
  EXPECT_EQ(seen, 40);
}

}  // namespace
}  // namespace tally
