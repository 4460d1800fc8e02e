#include "report/report_pages.h"

#include <cstdio>
#include <memory>

#include "support/error_sink.h"
#include "support/file_handle.h"

namespace tally {

namespace {

constexpr char kFormFeed = '\f';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z

// The scan of find_report_pages, fed a piece at a time: `at` is the offset
// of the piece's first byte. False once a Ctrl-Z ended the text (*end set).
class PageScan {
 public:
  explicit PageScan(int page_lines) : page_lines_(page_lines > 0 ? page_lines : 1) { starts_.push_back(0); }

  bool feed(std::string_view piece, std::uint64_t at) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const char c = piece[i];
      const std::uint64_t offset = at + i;
      if (c == kEndOfText) {
        end_ = offset;
        return false;
      }
      // The page ended by the byte before starts with this one.
      if (pending_) {
        starts_.push_back(offset);
        pending_ = false;
        lines_ = 0;
      }
      if (c == kFormFeed) {
        pending_ = true;
      } else if (c == '\n' && ++lines_ == page_lines_) {
        pending_ = true;
      }
    }
    end_ = at + piece.size();
    return true;
  }

  std::vector<std::uint64_t>& starts() { return starts_; }
  std::uint64_t end() const { return end_; }

 private:
  const int page_lines_;
  std::vector<std::uint64_t> starts_;
  int lines_ = 0;         // Line ends on the page so far.
  bool pending_ = false;  // Did the page end with the byte before?
  std::uint64_t end_ = 0;
};

}  // namespace

std::vector<std::uint64_t> find_report_pages(std::string_view text, int page_lines, std::uint64_t* end) {
  PageScan scan(page_lines);
  scan.feed(text, 0);
  if (end != nullptr) *end = scan.end();
  return std::move(scan.starts());
}

std::vector<std::string> report_page_lines(std::string_view page) {
  std::vector<std::string> lines;
  while (!page.empty()) {
    const std::size_t stop = page.find_first_of("\n\f");
    std::string_view line = page.substr(0, stop);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line end, or a form feed that ends the page with text before it on
    // the line, ends a line; a form feed right after a line end ends none.
    if (stop == std::string_view::npos || page[stop] == '\n' || stop > 0)
      lines.emplace_back(line);
    if (stop == std::string_view::npos) break;
    page.remove_prefix(stop + 1);
  }
  return lines;
}

bool ReportPages::open(const std::string& path, int page_lines) {
  path_ = path;
  starts_.clear();
  end_ = 0;
  FileHandle file;
  if (!file.open(path, "rb")) return false;
  PageScan scan(page_lines);
  constexpr std::size_t kPiece = 1 << 20;
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.get(), 1, kPiece, file.stream());
    if (got == 0) break;
    if (!scan.feed(std::string_view(piece.get(), got), at)) break;
    at += got;
  }
  if (std::ferror(file.stream()) != 0) return report(1, "Problem reading file %s", path.c_str());
  starts_ = std::move(scan.starts());
  end_ = scan.end();
  return true;
}

bool ReportPages::page(std::size_t k, std::vector<std::string>& lines) const {
  lines.clear();
  if (k >= starts_.size()) return true;
  const std::uint64_t from = starts_[k];
  const std::uint64_t to = k + 1 < starts_.size() ? starts_[k + 1] : end_;
  FileHandle file;
  if (!file.open(path_, "rb")) return false;
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  if (::fseeko(file.stream(), static_cast<off_t>(from), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
    return report(1, "Problem reading file %s", path_.c_str());
  lines = report_page_lines(bytes);
  return true;
}

bool save_report_copy(const std::string& from, const std::string& to, const OutputGuard& guard) {
  if (!guard.allows(to, "save the report to")) return false;
  FileHandle in;
  if (!in.open(from, "rb")) return false;
  FileHandle out;
  if (!out.open_beside(to, "wb")) return false;
  constexpr std::size_t kPiece = 1 << 20;
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    const std::size_t got = std::fread(piece.get(), 1, kPiece, in.stream());
    if (got == 0) break;
    if (std::fwrite(piece.get(), 1, got, out.stream()) != got) return report(1, "Problem writing file %s", to.c_str());
  }
  if (std::ferror(in.stream()) != 0) return report(1, "Problem reading file %s", from.c_str());
  if (std::fflush(out.stream()) != 0) return report(1, "Problem writing file %s", to.c_str());
  return out.put_in_place();
}

}  // namespace tally
