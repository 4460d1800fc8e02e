// Report file (.rep): parsed over the fixture table's record, with a sink
// that keeps nothing.
#include "db/database.h"
#include "fuzz/harness.h"
#include "report/report.h"
#include "support/file_handle.h"

namespace {

class NoOutput : public tally::ReportSink {
 public:
  bool write(std::string_view) override { return true; }
  bool tab_to(int16_t) override { return true; }
  bool new_lines(int16_t) override { return true; }
  int64_t column() const override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  Database& db = fuzz::fixture_database();
  const std::string path = fuzz::input_file("report.rep", data, size);
  FileHandle file;
  if (!file.open(path, "r")) return 0;
  NoOutput sink;
  Report report;
  report.parse(file, *db.record_buffer(), db.environment(), sink);
  return 0;
}
