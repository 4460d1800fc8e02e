#include "dbf/memo_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <string>
#include <vector>

#include "dbf/table.h"
#include "support/file_handle.h"
#include "support/little_endian.h"
#include "support/write_generation.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::clear_messages;
using testing::message_texts;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const MemoDialect kDialects[] = {MemoDialect::kDbase3, MemoDialect::kDbase4, MemoDialect::kFoxPro};

std::unique_ptr<MemoFile> open_memo(const std::string& path, MemoDialect dialect, std::string* problem = nullptr) {
  std::string why;
  std::unique_ptr<MemoFile> memo = MemoFile::open(path, dialect, true, why);
  if (problem) *problem = why;
  return memo;
}

// Every dialect: what is appended reads back the same, across blocks, after
// the file is opened again; the header's next free block moves past it.
TEST(MemoFile, WhatIsAppendedReadsBackInEveryDialect) {
  const std::string texts[] = {"one line", "two\r\nlines", std::string(3000, 'x') + "\xe9", "a"};
  for (MemoDialect dialect : kDialects) {
    SCOPED_TRACE(std::string(memo_dialect_name(dialect)));
    TempDir dir;
    const std::string path = dir.file("t" + std::string(memo_extension(dialect)));
    ASSERT_TRUE(MemoFile::create(path, dialect, dir.file("t.dbf")));
    EXPECT_EQ(read_file(path).size(), kMemoHeaderSize);
    std::vector<uint32_t> blocks;
    {
      auto memo = open_memo(path, dialect);
      ASSERT_NE(memo, nullptr);
      for (const std::string& text : texts) {
        uint32_t block = 0;
        ASSERT_TRUE(memo->append(text, block));
        EXPECT_GE(block, memo->first_block());
        blocks.push_back(block);
      }
      // Each memo starts past the one before and the file ends at a block.
      for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_GT(blocks[i], blocks[i - 1]);
      EXPECT_EQ(read_file(path).size() % memo->block_size(), 0u);
    }
    auto memo = open_memo(path, dialect);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->next_free(), memo->file_blocks());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::string out, problem;
      ASSERT_TRUE(memo->read(blocks[i], out, problem)) << problem;
      EXPECT_EQ(out, texts[i]);
    }
    std::string out, problem;
    EXPECT_TRUE(memo->read(0, out, problem));
    EXPECT_EQ(out, "");
  }
}

// A memo file made like another (pack and transcode write one beside the
// old): the dialect, the block size and the header's other bytes as they
// were, nothing in use; a FoxPro memo's kind (here an object) carried.
TEST(MemoFile, ALikeFileKeepsTheHeaderAndEachMemoItsKind) {
  struct Case {
    MemoDialect dialect;
    const char* name;
    uint32_t block_size;
    std::size_t header_size;  // All before the first block.
  };
  const Case cases[] = {{MemoDialect::kFoxPro, "t.fpt", 32, 512},
                        {MemoDialect::kDbase4, "t.dbt", 1024, 1024},
                        {MemoDialect::kDbase3, "t.dbt", 512, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.block_size));
    TempDir dir;
    std::string header(c.header_size, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    if (c.dialect == MemoDialect::kFoxPro) {
      h[3] = 40;  // Next free block 40 (big-endian), block size 32.
      h[7] = static_cast<unsigned char>(c.block_size);
    } else {
      put_le32(h, 3);
      if (c.dialect == MemoDialect::kDbase4) put_le16(h + 20, static_cast<uint16_t>(c.block_size));
      else h[16] = 3;
    }
    header[100] = 'x';  // What another writer keeps in its header.
    const std::string old_path = dir.file(std::string("old_") + c.name);
    write_file(old_path, header + std::string(c.block_size * 40 - c.header_size, ' '));
    auto old = open_memo(old_path, c.dialect);
    ASSERT_NE(old, nullptr);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(old->create_like(path));
    auto memo = open_memo(path, c.dialect);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->block_size(), c.block_size);
    EXPECT_EQ(memo->next_free(), memo->first_block());
    EXPECT_EQ(read_file(path).size(), c.header_size);
    EXPECT_EQ(read_file(path)[100], 'x');
    uint32_t block = 0;
    ASSERT_TRUE(memo->append(std::string("\0ole\0", 5), block, true, 2));
    EXPECT_EQ(block, memo->first_block());
    std::string out, problem;
    uint32_t kind = 0;
    ASSERT_TRUE(memo->read(block, out, problem, &kind)) << problem;
    EXPECT_EQ(out, std::string("\0ole\0", 5));
    EXPECT_EQ(kind, c.dialect == MemoDialect::kFoxPro ? 2u : kTextMemoKind);
  }
}

TEST(MemoFile, HeadersAreThoseOfEachDialect) {
  TempDir dir;
  struct Case {
    MemoDialect dialect;
    std::string head;  // The first 8 bytes.
    std::size_t at;
    std::string more;  // Bytes at `at`.
  };
  const Case cases[] = {
      {MemoDialect::kDbase3, std::string("\x01\0\0\0\0\0\0\0", 8), 16, "\x03"},
      {MemoDialect::kDbase4, std::string("\x01\0\0\0\0\0\0\0", 8), 8, std::string("NOTES\0\0\0\0\0\0\0\0\x02", 14)},
      {MemoDialect::kFoxPro, std::string("\0\0\0\x08\0\0\0\x40", 8), 8, std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(memo_dialect_name(c.dialect)));
    const std::string path = dir.file("NOTES" + std::string(memo_extension(c.dialect)));
    ASSERT_TRUE(MemoFile::create(path, c.dialect, dir.file("NOTES.dbf")));
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.substr(0, 8), c.head);
    EXPECT_EQ(bytes.substr(c.at, c.more.size()), c.more);
  }
}

// The bytes of a memo as stored, for each dialect.
TEST(MemoFile, MemosAreStoredAsEachDialectEndsThem) {
  TempDir dir;
  for (MemoDialect dialect : kDialects) {
    const std::string path = dir.file("m" + std::string(memo_extension(dialect)));
    ASSERT_TRUE(MemoFile::create(path, dialect, dir.file("m.dbf")));
    auto memo = open_memo(path, dialect);
    uint32_t block = 0;
    ASSERT_TRUE(memo->append("hello", block));
    const std::string at = read_file(path).substr(uint64_t{block} * memo->block_size(), 16);
    switch (dialect) {
      case MemoDialect::kDbase3: EXPECT_EQ(at.substr(0, 7), "hello\x1a\x1a"); break;
      case MemoDialect::kDbase4: EXPECT_EQ(at.substr(0, 14), std::string("\xff\xff\x08\0\x0d\0\0\0hello\x1f", 14)); break;
      case MemoDialect::kFoxPro: EXPECT_EQ(at.substr(0, 13), std::string("\0\0\0\x01\0\0\0\x05hello", 13)); break;
    }
  }
}

// A new memo never goes over a block a record may use: past the header's
// next free block and past the end of the file, whichever is further.
TEST(MemoFile, AppendsPastTheNextFreeBlockAndPastTheFileEnd) {
  TempDir dir;
  const std::string path = dir.file("t.dbt");
  ASSERT_TRUE(MemoFile::create(path, MemoDialect::kDbase3, dir.file("t.dbf")));
  // A file longer than its header says (a memo written by a program that
  // was killed before it moved the header on).
  std::string bytes = read_file(path) + std::string("older\x1a\x1a", 7) + std::string(505, '\0');
  write_file(path, bytes);
  {
    auto memo = open_memo(path, MemoDialect::kDbase3);
    uint32_t block = 0;
    ASSERT_TRUE(memo->append("new", block));
    EXPECT_EQ(block, 2u);
    std::string out, problem;
    ASSERT_TRUE(memo->read(1, out, problem));
    EXPECT_EQ(out, "older");
  }
  // A header that says more than the file holds.
  bytes = read_file(path);
  put_le32(reinterpret_cast<unsigned char*>(bytes.data()), 9);
  write_file(path, bytes);
  auto memo = open_memo(path, MemoDialect::kDbase3);
  uint32_t block = 0;
  ASSERT_TRUE(memo->append("later", block));
  EXPECT_EQ(block, 9u);
  EXPECT_EQ(memo->next_free(), 10u);
  EXPECT_EQ(get_le32(reinterpret_cast<const unsigned char*>(read_file(path).data())), 10u);
}

// Nothing read is trusted: each damage gives its message and no read leaves
// the file.
TEST(MemoFile, DamagedMemosAreReportedNotRead) {
  TempDir dir;
  struct Case {
    const char* name;
    MemoDialect dialect;
    std::size_t offset;  // Into the memo at block 1 (or 8 for FoxPro).
    std::string bytes;
    uint32_t block;
    const char* problem;
  };
  const Case cases[] = {
      {"past the end", MemoDialect::kFoxPro, 0, "", 99, "block 99 is outside the memo file"},
      {"in the header", MemoDialect::kFoxPro, 0, "", 3, "block 3 is outside the memo file"},
      {"FoxPro length past the end", MemoDialect::kFoxPro, 4, std::string("\0\x10\0\0", 4), 8,
       "the memo at block 8 reaches past the end of the memo file"},
      {"FoxPro length huge", MemoDialect::kFoxPro, 4, "\xff\xff\xff\xff", 8,
       "the memo at block 8 reaches past the end of the memo file"},
      {"dBASE IV without marker", MemoDialect::kDbase4, 0, "XXXX", 1, "block 1 holds no memo"},
      {"dBASE IV length below its header", MemoDialect::kDbase4, 4, std::string("\x04\0\0\0", 4), 1,
       "the memo at block 1 has a length of 4"},
      {"dBASE IV length past the end", MemoDialect::kDbase4, 4, std::string("\0\0\x10\0", 4), 1,
       "the memo at block 1 reaches past the end of the memo file"},
      {"dBASE III without end", MemoDialect::kDbase3, 2, std::string("  ", 2), 1, "the memo at block 1 has no end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("d") + memo_extension(c.dialect).data());
    ASSERT_TRUE(MemoFile::create(path, c.dialect, dir.file("d.dbf")));
    uint32_t first = 0;
    {
      auto memo = open_memo(path, c.dialect);
      ASSERT_TRUE(memo->append("ab", first));
    }
    std::string bytes = read_file(path);
    const uint64_t block_size = c.dialect == MemoDialect::kFoxPro ? kFoxProBlockSize : kMemoHeaderSize;
    bytes.replace(first * block_size + c.offset, c.bytes.size(), c.bytes);
    write_file(path, bytes);
    auto memo = open_memo(path, c.dialect);
    ASSERT_NE(memo, nullptr);
    std::string out = "left", problem;
    EXPECT_FALSE(memo->read(c.block, out, problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(out, "");
  }
}

TEST(MemoFile, HeadersThatCannotBeUsedRefuseTheFile) {
  TempDir dir;
  std::string problem;
  write_file(dir.file("short.fpt"), std::string(10, '\0'));
  EXPECT_EQ(open_memo(dir.file("short.fpt"), MemoDialect::kFoxPro, &problem), nullptr);
  EXPECT_EQ(problem, "its header is cut short");
  write_file(dir.file("zero.fpt"), std::string(512, '\0'));
  EXPECT_EQ(open_memo(dir.file("zero.fpt"), MemoDialect::kFoxPro, &problem), nullptr);
  EXPECT_EQ(problem, "its block size is 0");
  EXPECT_EQ(open_memo(dir.file("none.dbt"), MemoDialect::kDbase3, &problem), nullptr);
  EXPECT_EQ(problem, "No such file or directory");
}

TEST(MemoFile, DbaseThreeRefusesWhatItsEndWouldCut) {
  TempDir dir;
  const std::string path = dir.file("t.dbt");
  ASSERT_TRUE(MemoFile::create(path, MemoDialect::kDbase3, dir.file("t.dbf")));
  auto memo = open_memo(path, MemoDialect::kDbase3);
  for (const char* refused : {"a\x1a\x1a" "b", "ends in\x1a"}) {
    SCOPED_TRACE(refused);
    testing::clear_messages();
    uint32_t block = 7;
    EXPECT_FALSE(memo->append(refused, block));
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(read_file(path).size(), kMemoHeaderSize);
    EXPECT_EQ(testing::message_texts(), (std::vector<std::string>{
                                            "A memo holding the bytes 0x1A 0x1A cannot be kept in dBASE III memo file " +
                                            path}));
  }
  // A lone 0x1A inside (a picture's bytes) reads back whole.
  const std::string picture("\xff\xd8\x1a\0\x01\xff\xd9", 7);
  uint32_t block = 0;
  ASSERT_TRUE(memo->append(picture, block));
  std::string out, problem;
  ASSERT_TRUE(memo->read(block, out, problem));
  EXPECT_EQ(out, picture);
}

// Texts of many lengths for a file of a few read-ahead windows: most a few
// hundred bytes, some of several blocks, two longer than a window, some
// empty; in dBASE III lone 0x1A bytes inside (which end no memo).
std::vector<std::string> walk_texts(MemoDialect dialect) {
  std::vector<std::string> texts;
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int i = 0; i < 1500; ++i) {
    std::size_t length = 0;
    if (i == 700 || i == 1100) length = 150000 + i;
    else if (i % 97 == 0) length = 0;
    else if (i % 13 == 0) length = 1000 + next() % 4000;
    else length = 100 + next() % 400;
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>('a' + next() % 26);
    if (dialect == MemoDialect::kDbase3)
      for (std::size_t k = 5; k + 1 < length; k += 61 + next() % 500) text[k] = '\x1a';
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<uint32_t> append_all(MemoFile& memo, const std::vector<std::string>& texts) {
  std::vector<uint32_t> blocks;
  for (const std::string& text : texts) {
    uint32_t block = 0;
    EXPECT_TRUE(memo.append(text, block, false));
    blocks.push_back(block);
  }
  EXPECT_TRUE(memo.flush());
  return blocks;
}

// A walk in block order reads through the read-ahead window, a walk that
// jumps about block by block: both give every memo as it was written,
// through view() and read() alike, memos longer than the window and memos
// that run over its end included.
TEST(MemoFile, MemosReadTheSameInBlockOrderAndOutOfIt) {
  for (MemoDialect dialect : kDialects) {
    SCOPED_TRACE(std::string(memo_dialect_name(dialect)));
    TempDir dir;
    const std::string path = dir.file("w" + std::string(memo_extension(dialect)));
    ASSERT_TRUE(MemoFile::create(path, dialect, dir.file("w.dbf")));
    const std::vector<std::string> texts = walk_texts(dialect);
    std::vector<uint32_t> blocks;
    {
      auto memo = open_memo(path, dialect);
      blocks = append_all(*memo, texts);
    }
    auto memo = open_memo(path, dialect);
    ASSERT_NE(memo, nullptr);
    std::string scratch, problem, out;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string_view text;
        ASSERT_TRUE(memo->view(blocks[i], text, scratch, problem)) << i << ": " << problem;
        ASSERT_EQ(text, texts[i]) << i;
      }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(memo->read(blocks[i], out, problem)) << i << ": " << problem;
      ASSERT_EQ(out, texts[i]) << i;
    }
    // With a write elsewhere in the program before each read (a copy into
    // another memo file), which drops what was read ahead.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      note_file_write();
      ASSERT_TRUE(memo->read(blocks[i], out, problem)) << i << ": " << problem;
      ASSERT_EQ(out, texts[i]) << i;
    }
    // Backwards, and forward with a jump back every few memos.
    for (std::size_t i = texts.size(); i-- > 0;) {
      ASSERT_TRUE(memo->read(blocks[i], out, problem)) << i << ": " << problem;
      ASSERT_EQ(out, texts[i]) << i;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::size_t k = i % 7 == 6 ? i / 2 : i;
      ASSERT_TRUE(memo->read(blocks[k], out, problem)) << k << ": " << problem;
      ASSERT_EQ(out, texts[k]) << k;
    }
  }
}

// The end of the file in a walk in block order: a last memo that ends
// exactly where the file does reads whole; one the file cuts short is
// damage, named as it is for a memo read on its own; nothing past the end
// is read.
TEST(MemoFile, TheFileEndMeetsAWalkInBlockOrder) {
  struct Case {
    const char* name;
    MemoDialect dialect;
    long cut;  // Bytes kept past the last memo's start (-1: up to its end).
    const char* problem;  // After "the memo at block N "; "" when it reads whole.
  };
  const Case cases[] = {
      {"dBASE III ending at the file end", MemoDialect::kDbase3, -1, ""},
      {"dBASE III without its end", MemoDialect::kDbase3, 200, "has no end"},
      {"dBASE III with half its end", MemoDialect::kDbase3, -2, "has no end"},
      {"dBASE IV ending at the file end", MemoDialect::kDbase4, -1, ""},
      {"dBASE IV cut short", MemoDialect::kDbase4, 200, "reaches past the end of the memo file"},
      {"dBASE IV in its header", MemoDialect::kDbase4, 5, "is cut short"},
      {"FoxPro ending at the file end", MemoDialect::kFoxPro, -1, ""},
      {"FoxPro cut short", MemoDialect::kFoxPro, 200, "reaches past the end of the memo file"},
      {"FoxPro in its header", MemoDialect::kFoxPro, 5, "is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("e" + std::string(memo_extension(c.dialect)));
    ASSERT_TRUE(MemoFile::create(path, c.dialect, dir.file("e.dbf")));
    std::vector<std::string> texts(40);
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::string(150 + 37 * i, static_cast<char>('a' + i % 26));
    std::vector<uint32_t> blocks;
    uint32_t block_size = 0;
    {
      auto memo = open_memo(path, c.dialect);
      blocks = append_all(*memo, texts);
      block_size = memo->block_size();
    }
    // The last memo's bytes as stored: text, then its end (III: 0x1A 0x1A;
    // IV: a 0x1F past the length, no part of the memo).
    const uint64_t start = uint64_t{blocks.back()} * block_size;
    uint64_t end = start + texts.back().size();
    if (c.dialect == MemoDialect::kDbase3) end += 2;
    else end += 8;
    const uint64_t keep = c.cut == -1 ? end : c.cut == -2 ? end - 1 : start + static_cast<uint64_t>(c.cut);
    write_file(path, read_file(path).substr(0, keep));
    const std::string problem_text =
        *c.problem ? "the memo at block " + std::to_string(blocks.back()) + " " + c.problem : "";
    for (bool in_order : {true, false}) {
      SCOPED_TRACE(in_order ? "in block order" : "on its own");
      auto memo = open_memo(path, c.dialect);
      ASSERT_NE(memo, nullptr);
      std::string scratch, problem;
      std::string_view text;
      if (in_order)
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
          ASSERT_TRUE(memo->view(blocks[i], text, scratch, problem)) << i << ": " << problem;
          ASSERT_EQ(text, texts[i]);
        }
      const bool read = memo->view(blocks.back(), text, scratch, problem);
      EXPECT_EQ(read, problem_text.empty());
      if (read) {
        EXPECT_EQ(text, texts.back());
      } else {
        EXPECT_EQ(problem, problem_text);
        EXPECT_EQ(text, "");
      }
    }
  }
}

// A file another program cuts shorter while a walk reads it: every memo
// either reads as it was written or is reported damaged; none reads bytes
// that were never in the file.
TEST(MemoFile, AFileCutShorterUnderAWalkIsNotReadPastItsEnd) {
  for (MemoDialect dialect : kDialects) {
    SCOPED_TRACE(std::string(memo_dialect_name(dialect)));
    TempDir dir;
    const std::string path = dir.file("c" + std::string(memo_extension(dialect)));
    ASSERT_TRUE(MemoFile::create(path, dialect, dir.file("c.dbf")));
    const std::vector<std::string> texts = walk_texts(dialect);
    std::vector<uint32_t> blocks;
    {
      auto memo = open_memo(path, dialect);
      blocks = append_all(*memo, texts);
    }
    auto memo = open_memo(path, dialect);
    std::string scratch, problem;
    std::string_view text;
    std::size_t i = 0;
    for (; i < 100; ++i) {
      ASSERT_TRUE(memo->view(blocks[i], text, scratch, problem)) << problem;
      ASSERT_EQ(text, texts[i]);
    }
    const uint64_t cut = uint64_t{blocks[300]} * memo->block_size() + 50;
    write_file(path, read_file(path).substr(0, cut));
    for (; i < texts.size(); ++i) {
      // Bytes read ahead before the cut may still serve a memo; what lies
      // well past the cut was never read and cannot be.
      const bool read = memo->view(blocks[i], text, scratch, problem);
      if (read) {
        ASSERT_EQ(text, texts[i]) << i;
      } else {
        EXPECT_FALSE(problem.empty());
      }
      if (uint64_t{blocks[i]} * memo->block_size() >= cut + (1u << 18)) {
        ASSERT_FALSE(read) << i;
      }
    }
  }
}

// Memos appended in bulk (gathered, written a megabyte at a time) make the
// file byte for byte what appending each durably makes, at the same blocks;
// a memo still gathered reads back; cut_back takes back exactly what was
// appended since its extent, whether that was taken with blocks gathered
// or not and whether they were written since or not.
TEST(MemoFile, BulkAppendsMakeTheSameFileAndAreTakenBackExactly) {
  for (MemoDialect dialect : kDialects) {
    SCOPED_TRACE(std::string(memo_dialect_name(dialect)));
    std::vector<std::string> texts = walk_texts(dialect);
    const std::vector<std::string> more = walk_texts(dialect);
    texts.insert(texts.end(), more.begin(), more.end());
    const std::size_t half = texts.size() / 2;
    TempDir dir;
    const std::string ext(memo_extension(dialect));
    const std::string one = dir.file("one" + ext), bulk = dir.file("bulk" + ext);
    std::string at_half;  // The durable file after the first half.
    std::vector<uint32_t> durable_blocks;
    {
      ASSERT_TRUE(MemoFile::create(one, dialect, dir.file("t.dbf")));
      auto memo = open_memo(one, dialect);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == half) at_half = read_file(one);
        uint32_t block = 0;
        ASSERT_TRUE(memo->append(texts[i], block));
        durable_blocks.push_back(block);
      }
    }
    ASSERT_TRUE(MemoFile::create(bulk, dialect, dir.file("t.dbf")));
    {
      auto memo = open_memo(bulk, dialect);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        uint32_t block = 0;
        ASSERT_TRUE(memo->append(texts[i], block, false));
        ASSERT_EQ(block, durable_blocks[i]);
        if (i == half + 3) {
          // Gathered, not yet written: read back all the same.
          std::string out, problem;
          ASSERT_TRUE(memo->read(block, out, problem)) << problem;
          EXPECT_EQ(out, texts[i]);
        }
      }
      ASSERT_TRUE(memo->flush());
    }
    EXPECT_EQ(read_file(bulk), read_file(one));

    // Cut back to an extent taken with nothing gathered (after a flush) and
    // to one taken with blocks gathered, past several megabyte writes.
    for (bool flushed_first : {true, false}) {
      SCOPED_TRACE(flushed_first ? "extent after a flush" : "extent with blocks gathered");
      ASSERT_TRUE(MemoFile::create(bulk, dialect, dir.file("t.dbf")));
      auto memo = open_memo(bulk, dialect);
      for (std::size_t i = 0; i < half; ++i) {
        uint32_t block = 0;
        ASSERT_TRUE(memo->append(texts[i], block, false));
      }
      if (flushed_first) ASSERT_TRUE(memo->flush());
      const MemoFile::Extent before = memo->extent_now();
      for (std::size_t i = half; i < texts.size(); ++i) {
        uint32_t block = 0;
        ASSERT_TRUE(memo->append(texts[i], block, false));
      }
      ASSERT_TRUE(memo->cut_back(before));
      ASSERT_TRUE(memo->flush());
      EXPECT_EQ(read_file(bulk), at_half);
      // And appending goes on from there as it would have.
      uint32_t block = 0;
      ASSERT_TRUE(memo->append(texts[half], block));
      EXPECT_EQ(block, durable_blocks[half]);
    }
  }
}

// A write of gathered memos that fails (the disk full at that size) is
// reported once, by the call that made it: an append past the megabyte, or
// the flush of fewer; the file ends where it did before them, and cut_back
// then leaves it byte for byte as it was.
TEST(MemoFile, AFailedBulkWriteIsReportedOnceAndTakenBack) {
  struct Case {
    std::size_t memos;    // Appended before the flush.
    std::size_t limit;    // Bytes the file may hold.
    bool append_fails;    // The write fails in an append, else in the flush.
  };
  const Case cases[] = {{3000, 600 << 10, true}, {100, 30 << 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append_fails ? "in an append" : "in the flush");
    TempDir dir;
    const std::string path = dir.file("t.dbt");
    ASSERT_TRUE(MemoFile::create(path, MemoDialect::kDbase3, dir.file("t.dbf")));
    const std::string created = read_file(path);
    auto memo = open_memo(path, MemoDialect::kDbase3);
    const MemoFile::Extent before = memo->extent_now();
    clear_messages();
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::size_t appended = 0;
    bool flushed = false;
    for (; appended < c.memos; ++appended) {
      uint32_t block = 0;
      if (!memo->append(std::string(300, 'n'), block, false)) break;
    }
    if (appended == c.memos) flushed = memo->flush();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(appended < c.memos, c.append_fails);
    EXPECT_THAT(message_texts(), ElementsAre("Could not write memo file " + path));
    // What the file holds is what the memo file takes it to hold.
    EXPECT_EQ(read_file(path).size(), memo->extent_now().size);
    ASSERT_TRUE(memo->cut_back(before));
    EXPECT_EQ(read_file(path), created);
    clear_messages();
  }
}

TEST(MemoPointer, DigitsOrABinaryNumber) {
  const FieldDesc ten("NOTES", 'M', 10, 0, 0);
  const FieldDesc four("NOTES", 'M', 4, 0, 0);
  struct Case {
    const FieldDesc* field;
    std::string bytes;
    bool ok;
    uint32_t block;
  };
  const Case cases[] = {
      {&ten, "         1", true, 1},        {&ten, "          ", true, 0},
      {&ten, std::string(10, '\0'), true, 0}, {&ten, "0000000012", true, 12},
      {&ten, "      12  ", true, 12},       {&ten, "    1 2   ", false, 0},
      {&ten, "     hello", false, 0},       {&ten, "9999999999", false, 0},
      {&four, std::string("\x08\0\0\0", 4), true, 8},
      {&four, std::string("\0\0\0\0", 4), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint32_t block = 77;
    EXPECT_EQ(memo_pointer(*c.field, c.bytes.data(), block), c.ok);
    if (c.ok) EXPECT_EQ(block, c.block);
  }
  char bytes[10];
  ASSERT_TRUE(set_memo_pointer(ten, bytes, 345));
  EXPECT_EQ(std::string(bytes, 10), "       345");
  ASSERT_TRUE(set_memo_pointer(ten, bytes, 0));
  EXPECT_EQ(std::string(bytes, 10), "          ");
  ASSERT_TRUE(set_memo_pointer(four, bytes, 0x01020304));
  EXPECT_EQ(std::string(bytes, 4), "\x04\x03\x02\x01");
}

TEST(MemoFile, FoundBesideTheTableWhateverTheCaseOfItsName) {
  struct Case {
    const char* table;
    const char* memo;
    MemoDialect preferred;
  };
  const Case cases[] = {
      {"t.dbf", "t.dbt", MemoDialect::kDbase3},     {"T.DBF", "T.DBT", MemoDialect::kDbase3},
      {"t.dbf", "T.DBT", MemoDialect::kDbase3},     {"T.dbf", "t.dbt", MemoDialect::kDbase4},
      {"t.dbf", "T.FPT", MemoDialect::kFoxPro},     {"Mixed.Dbf", "mIXED.fPt", MemoDialect::kFoxPro},
      {"t.dbf", "t.fpt", MemoDialect::kDbase3},  // The other family when the expected one is missing.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.memo);
    TempDir dir;
    write_file(dir.file(c.memo), "");
    EXPECT_EQ(find_memo_file(dir.file(c.table), c.preferred), dir.file(c.memo));
  }
  TempDir dir;
  write_file(dir.file("other.dbt"), "");
  EXPECT_EQ(find_memo_file(dir.file("t.dbf"), MemoDialect::kDbase3), "");
  EXPECT_EQ(memo_path_for(dir.file("t.dbf"), MemoDialect::kDbase3), dir.file("t.dbt"));
  EXPECT_EQ(memo_path_for(dir.file("T.DBF"), MemoDialect::kFoxPro), dir.file("T.FPT"));
}

// A table with a memo field over a dBASE III memo file, made byte by byte.
struct MemoTable {
  TempDir dir;
  std::string table_path = dir.file("t.dbf");
  std::string memo_path = dir.file("t.dbt");
  FileHandle file;
  std::unique_ptr<Table> table;

  // Records of one memo field each, holding `pointers`.
  void make(const std::vector<std::string>& pointers, const std::string& memo_bytes) {
    std::string header(32, '\0');
    header[0] = static_cast<char>(0x83);
    put_le32(reinterpret_cast<unsigned char*>(&header[4]), static_cast<uint32_t>(pointers.size()));
    put_le16(reinterpret_cast<unsigned char*>(&header[8]), 65);
    put_le16(reinterpret_cast<unsigned char*>(&header[10]), 11);
    std::string d(32, '\0');
    d.replace(0, 5, "NOTES");
    d[11] = 'M';
    d[16] = 10;
    std::string bytes = header + d + "\r";
    for (const std::string& p : pointers) bytes += " " + p;
    write_file(table_path, bytes);
    write_file(memo_path, memo_bytes);
    ASSERT_TRUE(file.open(table_path, "r+b"));
    table = std::make_unique<Table>(file, 3);
    ASSERT_TRUE(table->read_header());
  }
};

std::string dbase3_memo(uint32_t next_free, const std::vector<std::string>& blocks) {
  std::string bytes(512, '\0');
  put_le32(reinterpret_cast<unsigned char*>(bytes.data()), next_free);
  bytes[16] = 3;
  for (const std::string& b : blocks) bytes += b + std::string(512 - b.size() % 512, '\0');
  return bytes;
}

TEST(MemoCheck, FindsWhatIsWrongAndChangesNothing) {
  MemoTable t;
  const std::string two_blocks = std::string(600, 'y') + "\x1a\x1a";
  t.make({"         1", "         2", "         4", "        99", "      oops", "          ", "         5",
          "         3"},
         dbase3_memo(6, {"one\x1a\x1a", two_blocks.substr(0, 511), two_blocks.substr(511), "four\x1a\x1a",
                         std::string(512, 'z')}));
  const std::string table_before = read_file(t.table_path);
  const std::string memo_before = read_file(t.memo_path);
  testing::clear_messages();
  ASSERT_TRUE(attach_memo_file(*t.table, t.table_path, false));
  EXPECT_TRUE(testing::messages().empty());
  MemoCheck check;
  ASSERT_TRUE(check_memo_pointers(*t.table, check));
  EXPECT_EQ(check.problems, (std::vector<std::string>{
                                "Record 4 field NOTES: block 99 is outside the memo file",
                                "Record 5 field NOTES: its block number is no number",
                                "Record 7 field NOTES: the memo at block 5 has no end",
                                "Record 8 field NOTES: its memo at block 3 overlaps the memo of record 2 field NOTES",
                            }));
  EXPECT_EQ(check.problem_count, 4u);
  EXPECT_EQ(check.memos, 6u);
  EXPECT_EQ(check.blocks_in_use, 4u);  // Block 1, blocks 2-3, block 4.
  EXPECT_EQ(read_file(t.table_path), table_before);
  EXPECT_EQ(read_file(t.memo_path), memo_before);
}

TEST(MemoCheck, AMemoPastTheNextFreeBlockIsNamed) {
  MemoTable t;
  t.make({"         1", "         2"}, dbase3_memo(2, {"one\x1a\x1a", "two\x1a\x1a"}));
  ASSERT_TRUE(attach_memo_file(*t.table, t.table_path, false));
  MemoCheck check;
  ASSERT_TRUE(check_memo_pointers(*t.table, check));
  EXPECT_EQ(check.problems, (std::vector<std::string>{
                                "Record 2 field NOTES: block 2 lies past the next free block 2 of the memo file"}));
}

// A memo file missing or damaged leaves the table as it is, its memo fields
// unavailable, with one message naming the file; writes are refused.
TEST(MemoFile, MissingOrDamagedFileLeavesMemosUnavailable) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "damaged");
    MemoTable t;
    t.make({"         1", "          "}, "");
    if (missing) std::remove(t.memo_path.c_str());
    testing::clear_messages();
    EXPECT_FALSE(attach_memo_file(*t.table, t.table_path, true));
    const std::string problem = missing ? "Memo file " + t.memo_path + " is missing"
                                        : "Memo file " + t.memo_path + " is damaged (its header is cut short)";
    ASSERT_EQ(testing::message_texts(),
              (std::vector<std::string>{problem + ": the memo fields of " + t.table_path + " are unavailable"}));
    EXPECT_EQ(t.table->memo_problem(), problem);
    RecordBuffer buffer(*t.table);
    ASSERT_TRUE(t.table->read_record(buffer, 1));
    std::string text, why;
    EXPECT_FALSE(memo_text(buffer, 0, text, &why));
    EXPECT_EQ(why, problem);
    // An empty memo needs no file.
    ASSERT_TRUE(t.table->read_record(buffer, 2));
    EXPECT_TRUE(memo_text(buffer, 0, text, &why));
    const std::string before(buffer.data(), buffer.size());
    buffer.set_memo_edit(0, "new text");
    testing::clear_messages();
    EXPECT_FALSE(write_memo_edits(buffer));
    EXPECT_EQ(testing::message_texts(),
              (std::vector<std::string>{"Field NOTES cannot be changed: its memo file is unavailable (" + problem + ")"}));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), before);
  }
}

TEST(MemoFile, EditsAreWrittenAndPointedAtOnlyOnceOnTheDisk) {
  MemoTable t;
  t.make({"         1"}, dbase3_memo(2, {"old\x1a\x1a"}));
  ASSERT_TRUE(attach_memo_file(*t.table, t.table_path, true));
  RecordBuffer buffer(*t.table);
  ASSERT_TRUE(t.table->read_record(buffer, 1));
  buffer.set_memo_edit(0, "replaced\r\ntext");
  std::string text;
  ASSERT_TRUE(memo_text(buffer, 0, text));
  EXPECT_EQ(text, "replaced\r\ntext");  // The edit, before it is written.
  EXPECT_EQ(std::string(buffer.data(), 10), "         1");
  ASSERT_TRUE(write_memo_edits(buffer));
  EXPECT_TRUE(buffer.memo_edits().empty());
  EXPECT_EQ(std::string(buffer.data(), 10), "         2");
  // The old memo is still where it was.
  std::string out, problem;
  ASSERT_TRUE(t.table->memo()->read(1, out, problem));
  EXPECT_EQ(out, "old");
  ASSERT_TRUE(memo_text(buffer, 0, text));
  EXPECT_EQ(text, "replaced\r\ntext");
  buffer.set_memo_edit(0, "");
  ASSERT_TRUE(write_memo_edits(buffer));
  EXPECT_EQ(std::string(buffer.data(), 10), "          ");
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

TEST(MemoText, BinaryDataHoldsANulInsideNotOnlyAtItsEnd) {
  struct Case {
    std::string text;
    bool binary;
    std::string shown;  // Without padding.
  };
  const Case cases[] = {
      {"plain text", false, "plain text"},
      {std::string("ends with a NUL\0", 16), false, "ends with a NUL"},
      {std::string("two\0\0", 5), false, "two"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(memo_is_binary(c.text), c.binary);
    EXPECT_EQ(memo_without_padding(c.text), c.shown);
  }
}

}  // namespace
}  // namespace tally
