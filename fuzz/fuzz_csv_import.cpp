// CSV import: the input as a CSV file another program wrote, imported into
// a table of every type a CSV value is read into (C, N with decimals, F, D,
// L and a memo), replacing its records (so that the table does not grow
// from one input to the next). The first byte picks how it is read: the
// separator (found, ',', ';' or tab), the date order, the decimal mark and
// the code page (UTF-8 or cp1252); the rest is the file. What an import
// stored must read back, memos too.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "fuzz/harness.h"
#include "transfer/csv_transfer.h"

namespace {

tally::Database& csv_database() {
  using namespace tally;
  static Database* db = [] {
    const std::string folder = fuzz::scratch_folder();
    const std::string definition = folder + "/csv.hdc";
    std::ofstream(definition, std::ios::binary)
        << "DBF=" << folder << "/csv.dbf\n"
        << "NNAME\nTC\nL10\nR3\nNQTY\nTN\nL8.2\nR4\nNRATE\nTF\nL10.3\nR5\n"
           "NBORN\nTD\nL8\nR6\nNPAID\nTL\nL1\nR7\nNNOTES\nTM\nL10\nR8\n";
    auto* made = new Database();
    if (!made->create_table_from_definition(definition) || !made->load_definition(definition, LockMode::kExclusive))
      std::abort();
    return made;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  Database& db = csv_database();
  if (size == 0) return 0;
  const uint8_t how = data[0];
  CsvReadOptions options;
  static constexpr char kSeparators[] = {0, ',', ';', '\t'};
  options.separator = kSeparators[how & 3];
  switch ((how >> 2) & 3) {
    case 1: options.date_order = DateOrder::kDayMonthYear; break;
    case 2: options.date_order = DateOrder::kMonthDayYear; break;
    case 3: options.date_order = DateOrder::kYearMonthDay; break;
    default: break;
  }
  options.decimal_comma = static_cast<int>((how >> 4) % 3) - 1;
  if (how & 0x40) options.encoding = Codepage::by_name("cp1252");
  const std::string path = fuzz::input_file("import.csv", data + 1, size - 1);
  // As the commands run it: held until the rebuild of the (no) indices.
  db.hold_table_change();
  const bool imported = csv_import(db, true, path, options);
  db.rebuild_indices();
  db.release_table_change();
  // What was stored reads back, memos too.
  if (!imported) return 0;
  Table& table = *db.table();
  RecordBuffer buffer(table);
  std::string text;
  const uint32_t last = std::min<uint32_t>(table.record_count(), 64);
  for (uint32_t n = 1; n <= last; ++n) {
    if (!table.read_record(buffer, n)) std::abort();
    for (int i = 0; i < table.field_count(); ++i) {
      buffer.field_ref(i).text();
      if (is_memo_field(table.field(i)) && !memo_text(buffer, i, text)) std::abort();
    }
  }
  return 0;
}
