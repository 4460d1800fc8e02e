// make_example_table OUT.dbf: writes the small example table of customers
// (examples/customers.dbf) with the project's own table code. Three of its
// records are deleted. Only the header's date (today) changes between runs.
#include <cstdio>

#include "shell/error_sink.h"
#include "support/file_handle.h"
#include "table/table.h"

namespace {

// One record of the table, each value held as the text that goes into its field. Text values may
// be shorter than their field, while number and balance already fill theirs: "  1001" has 6
// characters and "   1250.00" has 10, the point included.
struct Customer {
  const char* number;
  const char* name;
  const char* city;
  const char* phone;
  const char* balance;
  // Year, month and day as eight digits, the form of a dBASE date: 19870312 is 12 March 1987.
  const char* since;
  bool deleted;
};

// Numbers are right-aligned in their fields as dBASE stores them.
constexpr Customer kCustomers[] = {
    {"  1001", "Abbott Hardware", "Leeds", "0113 496 0121", "   1250.00", "19870312", false},
    {"  1002", "Baker & Sons Bakery", "York", "01904 496 233", "    318.45", "19880704", false},
    {"  1003", "Carver Joinery", "Hull", "01482 496 870", "      0.00", "19880919", false},
    {"  1004", "Dalton Printing Ltd", "Bradford", "01274 496 112", "   2204.10", "19890102", false},
    {"  1005", "Ellis Garden Centre", "Harrogate", "01423 496 554", "    975.30", "19890415", true},
    {"  1006", "Fenwick Electrical", "Wakefield", "01924 496 301", "     48.99", "19890630", false},
    {"  1007", "Grant Motors", "Doncaster", "01302 496 765", "   5120.00", "19900211", false},
    {"  1008", "Hartley Opticians", "Halifax", "01422 496 019", "    402.75", "19900523", false},
    {"  1009", "Ingram Books", "Ripon", "01765 496 480", "    133.20", "19901108", false},
    {"  1010", "Jackson Plumbing", "Selby", "01757 496 228", "    890.00", "19910117", false},
    {"  1011", "Kirby Textiles", "Huddersfield", "01484 496 637", "   3310.60", "19910322", true},
    {"  1012", "Lawson Pharmacy", "Barnsley", "01226 496 904", "    256.00", "19910809", false},
    {"  1013", "Mason Builders", "Sheffield", "0114 496 0457", "  12040.00", "19920114", false},
    {"  1014", "Norris Florists", "Skipton", "01756 496 372", "     75.50", "19920406", false},
    {"  1015", "Oakley Dairy", "Thirsk", "01845 496 118", "    640.25", "19920927", false},
    {"  1016", "Parker Stationers", "Otley", "01943 496 593", "    199.99", "19930203", false},
    {"  1017", "Quinn Catering", "Whitby", "01947 496 826", "   1875.40", "19930618", false},
    {"  1018", "Rowe Engineering", "Rotherham", "01709 496 245", "   7430.00", "19931030", true},
    {"  1019", "Shaw Tailoring", "Keighley", "01535 496 661", "    365.00", "19940221", false},
    {"  1020", "Turner Travel", "Scarborough", "01723 496 307", "    812.80", "19940705", false},
    {"  1021", "Underwood Antiques", "Knaresborough", "01423 496 940", "   2950.00", "19941112", false},
    {"  1022", "Vickers Pet Supplies", "Pontefract", "01977 496 154", "    118.35", "19950308", false},
    {"  1023", "Walsh Bicycles", "Ilkley", "01943 496 786", "    560.00", "19950729", false},
    {"  1024", "Young Decorators", "Goole", "01405 496 433", "     89.10", "19951216", false},
};

}  // namespace

int main(int argc, char** argv) {
  // Both sink settings come before the file is opened, so they hold for anything reported from
  // there on.
  tally::error_sink().set_fatal(false);
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  // argc counts the program's own name, so 2 means exactly one argument. Wrong usage exits with 2,
  // a failure to open or write with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example_table OUT.dbf\n");
    return 2;
  }
  tally::FileHandle file;
  // Mode "w+b" discards what an existing OUT.dbf holds, so a run starts from an empty file.
  if (!file.open(argv[1], "w+b")) return 1;
  tally::Table table(file, 3);
  // The order of these calls numbers the fields from 0 to 5, and the loop below stores by those
  // numbers.
  table.add_field("CUSTNO", 'N', 6);
  table.add_field("NAME", 'C', 25);
  table.add_field("CITY", 'C', 15);
  table.add_field("PHONE", 'C', 14);
  table.add_field("BALANCE", 'N', 10, 2);
  table.add_field("SINCE", 'D', 8);
  // The header describes the fields, so it is written after the last add_field and before the
  // first record.
  if (!table.write_header()) return 1;
  tally::RecordBuffer record(table);
  for (const Customer& c : kCustomers) {
    // The buffer is shared by all customers, and this is the only reset between them: 1006 follows
    // the deleted 1005 and must not inherit its mark or its values.
    record.clear();
    // Must list the values in the order of the add_field calls; a field added there needs an entry
    // here and a higher loop limit.
    const char* values[] = {c.number, c.name, c.city, c.phone, c.balance, c.since};
    for (int i = 0; i < 6; ++i) record.set_field(i, values[i]);
    // A deleted customer is marked and still appended, so the file holds 24 records, with 1005,
    // 1011 and 1018 marked.
    if (c.deleted) record.mark_deleted();
    if (!table.append_record(record)) {
      std::fprintf(stderr, "make_example_table: cannot append to %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
