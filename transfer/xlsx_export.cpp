#include "transfer/xlsx_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <vector>

#include <xlsxwriter.h>

#include "db/criterion.h"
#include "db/database.h"
#include "db/output_guard.h"
#include "dbf/codepage.h"
#include "dbf/table.h"
#include "support/error_sink.h"
#include "transfer/export_file.h"
#include "transfer/export_value.h"
#include "transfer/xlsx_check.h"
#include "transfer/walk_selected.h"

namespace tally {

namespace {

// Column widths, in characters: room for the widest value and the name,
// a little more for the autofilter's button, within reason.
constexpr int kMinColumnWidth = 6;
constexpr int kMaxColumnWidth = 60;
constexpr int kColumnPadding = 2;
// The longest name a sheet may have.
constexpr std::size_t kMaxSheetName = 31;

// Days from 1970-01-01 (the civil calendar, proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The sheet's name: the table file's name without folder and extension,
// without the characters a sheet name cannot hold, at most 31 characters.
std::string sheet_name(const Database& db) {
  std::string stem = db.codepage().decode(std::filesystem::path(db.table_name()).stem().string());
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(stem[i]);
    if ((c & 0xC0) != 0x80 && ++characters > kMaxSheetName) break;
    out += std::string_view("[]:*?/\\").find(static_cast<char>(c)) == std::string_view::npos && c >= 0x20
               ? static_cast<char>(c)
               : '_';
  }
  if (out.empty() || out.front() == '\'' || out.back() == '\'') out = "Sheet1";
  return out;
}

// The workbook, closed (and so written) by close() or, unwritten, on
// destruction.
class Workbook {
 public:
  explicit Workbook(const std::string& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook() {
    // libxlsxwriter has no way to drop a workbook unwritten: it is written
    // and the ExportFile removes it.
    if (book_ != nullptr) workbook_close(book_);
  }
  lxw_workbook* get() const { return book_; }
  lxw_error close() {
    lxw_workbook* book = book_;
    book_ = nullptr;
    return workbook_close(book);
  }

 private:
  lxw_workbook* book_ = nullptr;
};

// How column k's values are written.
struct Cell {
  lxw_format* format = nullptr;
  bool cut_said = false;  // Has a text cut to a cell's length been reported?
};

// The characters a cell's text holds.
constexpr std::size_t kCellCharacters = 32767;

// Cuts `text` (UTF-8) to kCellCharacters characters; true when it was
// longer.
bool cut_to_cell(std::string& text) {
  if (text.size() <= kCellCharacters) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > kCellCharacters) {
      text.resize(i);
      return true;
    }
  }
  return false;
}

// Digits a spreadsheet's number keeps.
constexpr int kSheetDigits = 15;

// Significant digits of a number as export_value writes it.
int significant_digits(std::string_view number) {
  int digits = 0;
  bool leading = true;
  for (char c : number) {
    if (c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

// The line ends of a text as cells have them: CR LF and a lone CR become LF.
void cell_line_ends(std::string& text) {
  if (text.find('\r') == std::string::npos) return;
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] == '\r') {
      text[to++] = '\n';
      if (from + 1 < text.size() && text[from + 1] == '\n') ++from;
    } else {
      text[to++] = text[from];
    }
  }
  text.resize(to);
}

bool written(lxw_error error, const std::string& name) {
  if (error == LXW_NO_ERROR) return true;
  return report(1, "Problem writing file %s: %s", name.c_str(), lxw_strerror(error));
}

}  // namespace

double xlsx_serial_date(int year, int month, int day) {
  return static_cast<double>(days_from_civil(year, month, day) - days_from_civil(1899, 12, 30));
}

bool xlsx_export(Database& db, std::string_view criterion, std::string_view file_name,
                 const XlsxExportOptions& options) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  if (!options.definition_path.empty() &&
      !output_differs(file_name, options.definition_path, "definition file", "export to"))
    return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return report(1, "Cannot write a spreadsheet to %s: it is not a regular file", name.c_str());
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;

  const Table& table = *db.table();
  const Codepage& page = db.codepage();
  ExportValues values(table, page);
  const std::vector<ExportColumn>& columns = values.columns();
  if (columns.empty()) return report(1, "No field of %s can be exported", db.table_name().c_str());
  if (columns.size() > LXW_COL_MAX)
    return report(1, "%s has %zu fields: a sheet holds %d columns", db.table_name().c_str(), columns.size(),
                  LXW_COL_MAX);
  // Only a table of more records than a sheet holds needs counting first.
  if (table.record_count() >= kMaxSheetRows) {
    uint32_t selected = 0;
    const WalkEnd counted = walk_selected(db, selection, "Counting records", [&](const RecordOrder&) {
      ++selected;
      return true;
    });
    if (counted == WalkEnd::kStopped || counted == WalkEnd::kReadFailed) return false;
    if (selected >= kMaxSheetRows)
      return report(1,
                    "%u records are selected: a sheet holds %u rows below its header row; select fewer with a "
                    "criterion, or export them to CSV or SQL",
                    static_cast<unsigned>(selected), static_cast<unsigned>(kMaxSheetRows - 1));
  }

  ExportFile out(file_name);
  // Made here first, so that a folder that cannot hold it is said as for
  // every other output; libxlsxwriter writes it anew when it closes the
  // workbook.
  if (!out.open()) return false;
  Workbook book(out.building());
  if (book.get() == nullptr) return report(1, "Problem writing file %s", name.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book.get(), sheet_name(db).c_str());
  if (sheet == nullptr) return report(1, "Problem writing file %s", name.c_str());
  lxw_format* bold = workbook_add_format(book.get());
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(book.get());
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* timestamp = workbook_add_format(book.get());
  format_set_num_format(timestamp, "yyyy-mm-dd hh:mm:ss");
  std::vector<Cell> cells(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ExportColumn& c = columns[k];
    Cell& cell = cells[k];
    if (c.kind == ColumnKind::kInteger || c.kind == ColumnKind::kDecimal) {
      std::string number_format = "0";
      if (c.kind == ColumnKind::kDecimal) number_format += "." + std::string(static_cast<std::size_t>(c.scale), '0');
      cell.format = workbook_add_format(book.get());
      format_set_num_format(cell.format, number_format.c_str());
    } else if (c.kind == ColumnKind::kDate) {
      cell.format = date;
    } else if (c.kind == ColumnKind::kTimestamp) {
      cell.format = timestamp;
    }
    // The widest text a value shows, for the kinds whose bytes are no text.
    int shown = c.length;
    if (c.kind == ColumnKind::kDate) shown = 10;
    if (c.kind == ColumnKind::kTimestamp) shown = 19;
    if (c.kind == ColumnKind::kDouble || c.type == 'I' || c.type == 'Y') shown = c.kind == ColumnKind::kDouble ? 17 : c.precision;
    const int widest = std::max<int>(shown, static_cast<int>(c.name.size()));
    const int width = std::clamp(widest + kColumnPadding, kMinColumnWidth, kMaxColumnWidth);
    const lxw_col_t col = static_cast<lxw_col_t>(k);
    if (!written(worksheet_set_column(sheet, col, col, width, nullptr), name)) return false;
  }
  worksheet_freeze_panes(sheet, 1, 0);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!written(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(k), columns[k].name.c_str(), bold), name))
      return false;
  }
  // What the sheet must hold, for the check of what was written: rows with
  // a cell (a row of empty values has no element) and cells.
  uint64_t rows_written = 1;
  uint64_t cells_written = columns.size();

  const RecordBuffer& buffer = *db.record_buffer();
  std::string value;
  lxw_row_t row = 0;
  const WalkEnd end = walk_selected(db, selection, "Exporting records", [&](const RecordOrder& order) -> bool {
    // A table that grew since it was counted.
    if (row + 1 >= kMaxSheetRows)
      return report(1, "More records are selected than a sheet holds (%u rows below its header row)",
                    static_cast<unsigned>(kMaxSheetRows - 1));
    ++row;
    const uint64_t cells_before = cells_written;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      value.clear();
      if (!values.value(k, buffer, order.record(), value)) continue;
      const lxw_col_t col = static_cast<lxw_col_t>(k);
      lxw_error error = LXW_NO_ERROR;
      switch (columns[k].kind) {
        case ColumnKind::kInteger:
        case ColumnKind::kDecimal: {
          // Digits a number cell would lose are kept as text.
          if (significant_digits(value) > kSheetDigits) {
            error = worksheet_write_string(sheet, row, col, value.c_str(), nullptr);
            break;
          }
          double number = 0;
          std::from_chars(value.data(), value.data() + value.size(), number);
          error = worksheet_write_number(sheet, row, col, number, cells[k].format);
          break;
        }
        case ColumnKind::kDouble: {
          double number = 0;
          std::from_chars(value.data(), value.data() + value.size(), number);
          error = worksheet_write_number(sheet, row, col, number, nullptr);
          break;
        }
        case ColumnKind::kDate:
        case ColumnKind::kTimestamp: {
          // YYYY-MM-DD[ HH:MM:SS[.mmm]]
          auto digits = [&](std::size_t at, std::size_t n) {
            int v = 0;
            for (std::size_t i = at; i < at + n && i < value.size(); ++i) v = v * 10 + (value[i] - '0');
            return v;
          };
          const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
          double day_part = 0;
          if (columns[k].kind == ColumnKind::kTimestamp)
            day_part = (digits(11, 2) * 3600000.0 + digits(14, 2) * 60000.0 + digits(17, 2) * 1000.0 +
                        (value.size() > 19 ? digits(20, 3) : 0)) / 86400000.0;
          if (y > 1900 || (y == 1900 && m >= 3)) {
            error = worksheet_write_number(sheet, row, col, xlsx_serial_date(y, m, d) + day_part, cells[k].format);
          } else {
            error = worksheet_write_string(sheet, row, col, value.c_str(), nullptr);
          }
          break;
        }
        case ColumnKind::kLogical:
          error = worksheet_write_boolean(sheet, row, col, value[0] == '1', nullptr);
          break;
        default:
          cell_line_ends(value);
          if (cut_to_cell(value) && !cells[k].cut_said) {
            cells[k].cut_said = true;
            report(kNoError, "Record %u: field %s holds more than the %zu characters of a cell: cut to them",
                   static_cast<unsigned>(order.record()), columns[k].name.c_str(), kCellCharacters);
          }
          error = worksheet_write_string(sheet, row, col, value.c_str(), nullptr);
          break;
      }
      if (!written(error, name)) return false;
      ++cells_written;
    }
    if (cells_written > cells_before) ++rows_written;
    return true;
  });
  if (end == WalkEnd::kStopped || end == WalkEnd::kReadFailed) return false;
  if (!written(worksheet_autofilter(sheet, 0, 0, row, static_cast<lxw_col_t>(columns.size() - 1)), name))
    return false;
  if (!written(book.close(), name)) return false;
  std::string problem;
  if (!check_written_workbook(out.building(), rows_written, cells_written, problem))
    return report(1, "Problem writing file %s: %s", name.c_str(), problem.c_str());
  return out.commit();
}

}  // namespace tally
