// tally info / tally dump: the header and the raw records of a table file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/command.h"
#include "cli/memo_info.h"
#include "cli/stdio_path.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "db/definition.h"
#include "dbf/codepage.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/try_make.h"

namespace tally::cli {

namespace {

// Bytes of records read and written per block by dump: large enough that a
// million records take a few dozen system calls, small enough to stay in
// cache.
constexpr std::size_t kDumpBlockBytes = 1 << 20;

// Opens TABLE.dbf (the one positional argument) for reading and reads its
// header. Answers the exit status for a usage error or a failure, or kExitOk.
int open_table(Args& args, FileHandle& file, std::unique_ptr<Table>& table) {
  if (args.has_unknown_option() || args.positional().size() != 1) return args.usage();
  if (!table_path_usable(args.positional()[0])) return kExitFailed;
  if (!file.open(args.positional()[0], "rb")) return kExitFailed;
  table = std::make_unique<Table>(file, 3);
  if (!table->read_header()) return kExitFailed;
  // info and dump say it as every command that loads a definition does.
  Database::report_cut_short(*table, fileno(file.stream()), args.positional()[0]);
  return kExitOk;
}

bool is_definition_path(const std::string& path) {
  if (path.size() < 4) return false;
  std::string extension = path.substr(path.size() - 4);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".hdc";
}

int print_info(Args& args, const Codepage* from_definition);

int run_info(Args& args) {
  // Given a definition, the table it names, read with its CODEPAGE=.
  Definition definition;
  if (args.positional().size() == 1 && is_definition_path(args.positional()[0])) {
    if (!read_definition(args.positional()[0], definition)) return kExitFailed;
    std::vector<std::string> words{definition.table_name};
    Args table_args(args.command(), words);
    return print_info(table_args, definition.codepage);
  }
  return print_info(args, nullptr);
}

int print_info(Args& args, const Codepage* from_definition) {
  FileHandle file;
  std::unique_ptr<Table> table;
  if (int status = open_table(args, file, table); status != kExitOk) return status;
  const Table& t = *table;
  // The date as stored, the year through the header's window (Table::
  // year); no check of month/day.
  std::printf("version %u\ndate %04u-%02u-%02u\nrecords %u\nheader_length %u\nrecord_length %u\n",
              unsigned{t.version()}, static_cast<unsigned>(t.year()), unsigned{t.date()[1]}, unsigned{t.date()[2]},
              unsigned{t.record_count()}, unsigned{t.header_length()}, unsigned{t.record_length()});
  // Length and offset are those the table uses (a field cut at the end of
  // the record shows its cut length).
  for (int i = 0; i < t.field_count(); ++i) {
    const FieldDesc& f = t.field(i);
    std::printf("field %s %c %u %u %u\n", f.name(), f.type(), unsigned{f.length()}, unsigned{f.decimals()},
                unsigned{f.offset()});
  }
  CodepageSource source;
  const Codepage& codepage = table_codepage(t, file.file_name(), from_definition, source);
  std::printf("codepage %s %s\n", std::string(codepage.name()).c_str(),
              std::string(codepage_source_name(source)).c_str());
  print_memo_info(*table, file.file_name());
  return finish_stdout();
}

int run_dump(Args& args) {
  FileHandle file;
  std::unique_ptr<Table> table;
  if (int status = open_table(args, file, table); status != kExitOk) return status;
  Table& t = *table;
  const std::size_t record_length = t.record_length();
  const uint32_t per_block =
      static_cast<uint32_t>(std::max<std::size_t>(1, kDumpBlockBytes / record_length));
  auto out = try_make_array<char>(per_block * (record_length + 1));
  if (out == nullptr) {
    report_code(kOutOfMemory);
    return kExitFailed;
  }
  TableScan scan(t, TableScan::Which::kAll, per_block * record_length);
  TableScan::Step step;
  while ((step = scan.next_block()) == TableScan::Step::kRecord) {
    const char* in = scan.block();
    char* o = out.get();
    for (uint32_t r = 0; r < scan.block_count(); ++r) {
      std::memcpy(o, in + r * record_length, record_length);
      o += record_length;
      *o++ = '\n';
    }
    std::size_t bytes = static_cast<std::size_t>(o - out.get());
    if (std::fwrite(out.get(), 1, bytes, stdout) != bytes) {
      report(1, "Error writing output");
      return kExitFailed;
    }
  }
  if (step == TableScan::Step::kReadFailed) {
    std::fflush(stdout);
    report(1, "Error reading record %u", unsigned{scan.block_first() + scan.block_count()});
    return kExitFailed;
  }
  if (std::fflush(stdout) != 0) {
    report(1, "Error writing output");
    return kExitFailed;
  }
  return kExitOk;
}

const CommandRegistrar info_command{
    {"info", "TABLE.dbf | DEF.hdc",
     "print the header, the field descriptors and the code page (and where it came from) of a table", &run_info}};
const CommandRegistrar dump_command{
    {"dump", "TABLE.dbf", "print every record (deletion flag and data as stored), one per line", &run_dump}};

}  // namespace

}  // namespace tally::cli
