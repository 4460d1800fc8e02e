// The check of a workbook once libxlsxwriter has written it. The library
// does not report every failed write (a full disk while it writes its
// temporary row data or the zip archive still answers success, leaving a
// file no spreadsheet opens, or one that lacks rows), so an export reads
// back what it wrote before it puts the file in place:
//   - the zip archive: the end record (zip64 too), every entry of the
//     central directory, its local header, its data inflated with its
//     CRC-32 and sizes as recorded, and every XML part well formed;
//   - the sheet: a worksheet that holds exactly the rows and cells the
//     export wrote (a write lost anywhere takes at least one cell with it,
//     or breaks the XML, as long as a cell's XML is shorter than a write of
//     the library's buffered streams, 4 KiB: a write lost inside a longer
//     text is not seen).
// The archive is read in blocks: the check's memory does not grow with the
// workbook.
#ifndef TALLY_TRANSFER_XLSX_CHECK_H_
#define TALLY_TRANSFER_XLSX_CHECK_H_

#include <cstdint>
#include <string>

namespace tally {

// The archive entry of the one sheet an export writes.
inline constexpr const char* kSheetEntry = "xl/worksheets/sheet1.xml";

// True when the workbook at `path` is whole and its sheet holds `rows`
// rows (rows with at least one cell) and `cells` cells. Otherwise false
// with what is wrong in `problem` (nothing is reported).
bool check_written_workbook(const std::string& path, uint64_t rows, uint64_t cells, std::string& problem);

}  // namespace tally

#endif  // TALLY_TRANSFER_XLSX_CHECK_H_
