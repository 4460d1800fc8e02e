// Memo file: the input read as a memo file of each dialect (.dbt III, .dbt
// IV, .fpt), every block up to a bound read and measured as a memo pointer
// would ask, and one memo appended after whatever the file holds, then read
// back.
#include <algorithm>
#include <cstdio>
#include <string>

#include "dbf/memo_file.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::input_file("memo.dbt", data, size);
  for (MemoDialect dialect : {MemoDialect::kDbase3, MemoDialect::kDbase4, MemoDialect::kFoxPro}) {
    std::string problem, text;
    std::unique_ptr<MemoFile> memo = MemoFile::open(path, dialect, true, problem);
    if (!memo) continue;
    // Blocks a record may point at: the first ones, the header's next free
    // block and its neighbours, and numbers near the top of the range.
    const uint64_t last = std::min<uint64_t>(memo->file_blocks() + 2, 128);
    for (uint64_t b = 0; b <= last; ++b) memo->read(static_cast<uint32_t>(b), text, problem);
    uint32_t blocks = 0;
    for (uint32_t b : {memo->next_free(), memo->next_free() - 1, UINT32_MAX, UINT32_MAX / memo->block_size()}) {
      memo->read(b, text, problem);
      memo->extent(b, blocks, problem);
    }
    uint32_t block = 0;
    if (memo->append("a memo\r\nof two lines", block)) memo->read(block, text, problem);
    // The next dialect reads the input as it came.
    memo.reset();
    fuzz::input_file("memo.dbt", data, size);
  }
  return 0;
}
