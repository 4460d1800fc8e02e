/*
 * Reads a finished workbook back and decides whether it can be put in place, stopping at the first
 * thing wrong. The check finds the zip end record near the end of the file, follows it (through
 * the zip64 record when needed) to the central directory, and walks the directory entry by entry.
 * Each entry's data runs through check_entry, which inflates it block by block, sums it and feeds
 * XML parts to an XmlChecker. That checker keeps its state between blocks and counts rows and
 * cells on the way, so the sheet's totals can be compared once its entry has passed.
 */
#include "transfer/xlsx_check.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tally {

namespace {

// Zip record signatures and sizes (the zip format's application note).
constexpr uint32_t kEndSignature = 0x06054b50;          // end of central directory
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // zip64 end locator
constexpr uint32_t kZip64EndSignature = 0x06064b50;      // zip64 end record
constexpr uint32_t kCentralSignature = 0x02014b50;       // central directory entry
constexpr uint32_t kLocalSignature = 0x04034b50;         // local file header
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The end record may be followed by a comment of up to 65535 bytes.
constexpr std::size_t kLongestComment = 65535;
// Unit of reading and inflating. It also keeps every length handed to zlib within its uInt.
constexpr std::size_t kBlock = 1 << 16;

// Zip numbers are little-endian. Putting them together byte by byte works on any host and at any
// alignment: 50 4B 05 06 gives 0x06054b50, the end record's signature.
uint32_t u16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char* p) {
  // Bytes are promoted to int, so the top one is cast first: shifted by 24 as an int, a byte of
  // 0x80 or more would run into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not reach
// fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool read_at(std::FILE* f, uint64_t position, void* out, std::size_t size) {
  // A short read counts as a failure, so on true the whole of `out` is filled.
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}

// Whether a stream of XML given in pieces is well formed, as far as the
// XML libxlsxwriter writes goes: a declaration, elements with attributes in
// double quotes, matching end tags, text with the five entities and
// character references, one root element.
class XmlChecker {
 public:
  // Pieces may split anywhere, even inside a tag: "<ro" can end one call and "w>" begin the next,
  // as state_ and name_ carry over. After the first failure the remaining bytes are ignored.
  void add(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && ok_; ++i) {
      // Text and attribute values are most of a sheet: skipped to the next
      // byte that means something there.
      if (state_ == kText && !stack_.empty()) {
        while (i < size && data[i] != '<' && data[i] != '&') ++i;
        // The skip used up the piece; going on to step() would read one byte past it.
        if (i == size) break;
      } else if (state_ == kAttrValue) {
        while (i < size && data[i] != '"' && data[i] != '<' && data[i] != '&') ++i;
        if (i == size) break;
      }
      step(static_cast<char>(data[i]));
    }
  }
  // All four conditions count. An empty stream has no error, no open element and rests in kText,
  // and only root_done_ tells it from a complete document; a stream cut inside a tag is caught by
  // state_.
  bool well_formed() const { return ok_ && state_ == kText && stack_.empty() && root_done_; }
  const std::string& root() const { return root_; }
  // Elements named "row" and "c" (a sheet's rows and cells).
  uint64_t rows() const { return rows_; }
  uint64_t cells() const { return cells_; }

 private:
  enum State {
    // Each state says what the next byte is read as. `<c r="A1"/>` goes from kText through
    // kTagStart, kName, kInTag, kAttrName, kAttrEq, kAttrValue, kAfterValue and kEmptyEnd back to
    // kText.
    kText, kEntity, kTagStart, kName, kEndName, kEndTail, kInTag, kAttrName, kAttrEq, kAttrValue, kAfterValue,
    kEmptyEnd, kDeclaration
  };

  // Bytes with the high bit set are accepted, so names in UTF-8 pass without being decoded.
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.' || (c & 0x80) != 0;
  }
  static bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void fail() { ok_ = false; }

  // Called at the tag's '>' only, so a tag cut short is neither counted nor pushed. A second root
  // element fails here and pushes nothing.
  void open_element() {
    if (stack_.empty() && root_done_) return fail();
    if (stack_.empty()) root_ = name_;
    if (name_ == "c") ++cells_;
    if (name_ == "row") ++rows_;
    stack_.push_back(name_);
  }
  // The stack must not be empty here; both callers make sure of it.
  void close_element() {
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
  }

  void step(char c) {
    switch (state_) {
      case kText:
        if (c == '<') {
          state_ = kTagStart;
        } else if (c == '&') {
          entity_.clear();
          // Entities occur in text and in attribute values, so the state to resume is noted first.
          back_ = kText;
          state_ = kEntity;
        } else if (stack_.empty() && !blank(c)) {
          fail();
        }
        return;
      case kEntity:
        if (c == ';') {
          // Either one of the five names or '#' with at least one character after it: "&#10;"
          // arrives here as "#10" and passes, "&#;" does not.
          if (entity_ != "amp" && entity_ != "lt" && entity_ != "gt" && entity_ != "quot" && entity_ != "apos" &&
              (entity_.size() < 2 || entity_[0] != '#'))
            return fail();
          state_ = back_;
        } else if (entity_.size() < 10 && (name_char(c) || c == '#')) {
          // The limit of ten characters keeps a stray '&' from collecting text without end; the
          // longest useful hexadecimal reference, "#x10FFFF", takes eight.
          entity_ += c;
        } else {
          fail();
        }
        return;
      case kTagStart:
        // name_ serves start and end tags alike; the names of open elements are kept on stack_.
        name_.clear();
        if (c == '/') {
          state_ = kEndName;
        } else if (c == '?') {
          state_ = kDeclaration;
        } else if (name_char(c)) {
          name_ += c;
          state_ = kName;
        } else {
          // "<!" ends here too, so comments, CDATA sections and document types are refused.
          fail();
        }
        return;
      case kDeclaration:
        // Up to "?>"; only before the root element.
        if (!stack_.empty() || root_done_) return fail();
        // last_ remembers the byte before, so "?>" is found even when a block ends between its two
        // characters. The '?' of the opening "<?" is not recorded, so "<?>" does not close itself.
        if (c == '>' && last_ == '?') state_ = kText;
        last_ = c;
        return;
      case kName:
        if (name_char(c)) {
          name_ += c;
        } else if (blank(c)) {
          state_ = kInTag;
        } else if (c == '>') {
          open_element();
          state_ = kText;
        } else if (c == '/') {
          state_ = kEmptyEnd;
        } else {
          fail();
        }
        return;
      case kInTag:
        if (blank(c)) return;
        if (c == '>') {
          open_element();
          state_ = kText;
        } else if (c == '/') {
          state_ = kEmptyEnd;
        } else if (name_char(c)) {
          state_ = kAttrName;
        } else {
          fail();
        }
        return;
      case kAttrName:
        if (name_char(c)) return;
        if (c == '=') {
          state_ = kAttrEq;
        } else {
          fail();
        }
        return;
      case kAttrEq:
        // Only '=' directly followed by a double quote leads to a value; blanks around the '=' or
        // single quotes fail.
        if (c == '"') {
          state_ = kAttrValue;
        } else {
          fail();
        }
        return;
      case kAttrValue:
        if (c == '"') {
          state_ = kAfterValue;
        } else if (c == '<') {
          fail();
        } else if (c == '&') {
          entity_.clear();
          back_ = kAttrValue;
          state_ = kEntity;
        }
        return;
      case kAfterValue:
        // Another attribute needs a blank before it: `a="1"b="2"` fails at the b.
        if (blank(c)) {
          state_ = kInTag;
        } else if (c == '>') {
          open_element();
          state_ = kText;
        } else if (c == '/') {
          state_ = kEmptyEnd;
        } else {
          fail();
        }
        return;
      case kEmptyEnd:
        if (c != '>') return fail();
        open_element();
        // open_element() may have refused a second root without pushing it; closing then would pop
        // an empty stack.
        if (ok_) close_element();
        state_ = kText;
        return;
      case kEndName:
        if (name_char(c)) {
          name_ += c;
          return;
        }
        // The byte that ended the name still has to be judged: in "</row>" it is the '>' itself,
        // which must close the element now.
        state_ = kEndTail;
        [[fallthrough]];
      case kEndTail:
        if (blank(c)) return;
        // The empty test comes before back(), which needs an element. Blanks are allowed between
        // the name and '>', but the name must match the innermost open element.
        if (c != '>' || stack_.empty() || stack_.back() != name_) return fail();
        close_element();
        state_ = kText;
        return;
    }
  }

  State state_ = kText;
  State back_ = kText;  // Where an entity returns to.
  // Names of the open elements, innermost last.
  std::vector<std::string> stack_;
  std::string name_;
  std::string entity_;
  std::string root_;
  uint64_t rows_ = 0;
  uint64_t cells_ = 0;
  char last_ = 0;
  bool root_done_ = false;
  bool ok_ = true;
};

// Inflates (or copies) one entry's data, checking its CRC-32 and sizes;
// and, given `xml`, that it is well-formed XML.
bool check_entry(std::FILE* f, uint64_t data_at, uint32_t method, uint64_t packed, uint64_t size, uint32_t crc,
                 XmlChecker* xml, std::string& problem) {
  // The comma operator makes this set `problem` and return false in one statement, the form used
  // for failures throughout.
  if (fseeko(f, static_cast<off_t>(data_at), SEEK_SET) != 0) return problem = "cannot read an entry", false;
  std::vector<unsigned char> in(kBlock), out(kBlock);
  // With a null buffer crc32 returns the starting value for a running sum.
  uLong sum = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  uint64_t left = packed;
  if (method == 0) {
    // Stored data is its own output, so `produced` ends up equal to `packed` and the comparison
    // with `size` below covers both.
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, kBlock));
      if (std::fread(in.data(), 1, want, f) != want) return problem = "an entry is cut short", false;
      sum = crc32(sum, in.data(), static_cast<uInt>(want));
      if (xml != nullptr) xml->add(in.data(), want);
      produced += want;
      left -= want;
    }
  } else if (method == 8) {
    z_stream z{};
    // Negative window bits select raw deflate data: zip entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return problem = "no memory to inflate an entry", false;
    // Releases zlib's state on every way out of this branch, the early returns included.
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, kBlock));
        if (want == 0) return problem = "an entry's data ends early", false;
        if (std::fread(in.data(), 1, want, f) != want) return problem = "an entry is cut short", false;
        left -= want;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(want);
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return problem = "an entry does not inflate", false;
      // avail_out is the space left over: 65436 of 65536 free means 100 bytes came out of this
      // call.
      const std::size_t got = out.size() - z.avail_out;
      sum = crc32(sum, out.data(), static_cast<uInt>(got));
      if (xml != nullptr) xml->add(out.data(), got);
      produced += got;
    }
  } else {
    return problem = "an entry has an unknown compression", false;
  }
  if (produced != size || sum != crc) return problem = "an entry's data does not match its checksum", false;
  // Can only be asked after the last block, since until then open elements are normal.
  if (xml != nullptr && !xml->well_formed()) return problem = "an entry is no well-formed XML", false;
  return true;
}

}  // namespace

bool check_written_workbook(const std::string& path, uint64_t rows, uint64_t cells, std::string& problem) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return problem = "cannot open it", false;
  std::FILE* f = file.get();
  if (fseeko(f, 0, SEEK_END) != 0) return problem = "cannot read it", false;
  const uint64_t length = static_cast<uint64_t>(ftello(f));
  if (length < kEndSize) return problem = "no zip archive", false;
  // The end record: the last signature within reach of the end.
  const uint64_t reach = std::min<uint64_t>(length, kEndSize + kLongestComment);
  // At most 22 + 65535 = 65557 bytes, the farthest back an end record can begin.
  std::vector<unsigned char> tail(static_cast<std::size_t>(reach));
  if (!read_at(f, length - reach, tail.data(), tail.size())) return problem = "cannot read it", false;
  // One past the last possible start, because the loop steps down before it looks. A tail of 22
  // bytes gives 1, so offset 0 is tried; starting 22 bytes from the end keeps all the record's
  // fields inside the buffer.
  std::size_t end = tail.size() - kEndSize + 1;
  do {
    --end;
  } while (end > 0 && u32(&tail[end]) != kEndSignature);
  // The loop also stops at offset 0 without a match, so the signature is tested again.
  if (u32(&tail[end]) != kEndSignature) return problem = "no end of its zip directory", false;
  const uint64_t end_at = length - reach + end;
  uint64_t entries = u16(&tail[end + 10]);
  uint64_t directory_size = u32(&tail[end + 12]);
  uint64_t directory_at = u32(&tail[end + 16]);
  // A field with all bits set says that its real value is in the zip64 record. One such field is
  // enough, and all three values are then taken from there.
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) {
    unsigned char locator[kZip64LocatorSize];
    unsigned char end64[kZip64EndSize];
    // The locator lies directly before the end record and holds the zip64 record's position at
    // byte 8. The tests rely on their order: the first keeps the subtraction from wrapping, and
    // each later one uses what was just read.
    if (end_at < kZip64LocatorSize || !read_at(f, end_at - kZip64LocatorSize, locator, sizeof locator) ||
        u32(locator) != kZip64LocatorSignature || !read_at(f, u64(locator + 8), end64, sizeof end64) ||
        u32(end64) != kZip64EndSignature)
      return problem = "a broken zip64 end record", false;
    entries = u64(end64 + 32);
    directory_size = u64(end64 + 40);
    directory_at = u64(end64 + 48);
  }
  if (directory_at + directory_size > end_at || entries == 0) return problem = "a broken zip directory", false;

  bool sheet_seen = false;
  uint64_t at = directory_at;
  for (uint64_t k = 0; k < entries; ++k) {
    unsigned char c[kCentralSize];
    if (!read_at(f, at, c, sizeof c) || u32(c) != kCentralSignature) return problem = "a broken zip directory", false;
    const uint32_t method = u16(c + 10);
    const uint32_t crc = u32(c + 16);
    // These two and local_at are provisional: 0xFFFFFFFF is replaced from the zip64 extra field
    // below.
    uint64_t packed = u32(c + 20);
    uint64_t size = u32(c + 24);
    const std::size_t name_length = u16(c + 28);
    const std::size_t extra_length = u16(c + 30);
    const std::size_t comment_length = u16(c + 32);
    uint64_t local_at = u32(c + 42);
    // Name and extra field follow each other in the directory and are read in one go; the extra
    // field begins at name_length.
    std::vector<unsigned char> rest(name_length + extra_length);
    if (!read_at(f, at + kCentralSize, rest.data(), rest.size())) return problem = "a broken zip directory", false;
    const std::string name(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(name_length));
    // Sizes and offsets too large for 32 bits are in the zip64 extra field,
    // in this order, only those that are.
    for (std::size_t e = name_length; e + 4 <= rest.size();) {
      // Each extra field is a two-byte id, a two-byte length and that many bytes of data.
      const uint32_t id = u16(&rest[e]);
      const std::size_t field = u16(&rest[e + 2]);
      std::size_t p = e + 4;
      if (id == 1) {
        // Only a value that is marked takes up eight bytes. With `size` and `local_at` marked but
        // `packed` not, `size` is read at p and `local_at` at p + 8.
        for (uint64_t* v : {&size, &packed, &local_at}) {
          if (*v == 0xFFFFFFFF && p + 8 <= e + 4 + field && p + 8 <= rest.size()) {
            *v = u64(&rest[p]);
            p += 8;
          }
        }
      }
      // Moves on by at least the four header bytes, so the loop ends even on fields of length 0.
      e += 4 + field;
    }
    unsigned char local[kLocalSize];
    if (!read_at(f, local_at, local, sizeof local) || u32(local) != kLocalSignature)
      return problem = "a broken local header of " + name, false;
    // The local header has name and extra lengths of its own, and its extra field can differ from
    // the directory's, so the data's start is worked out from these. A 24-byte name and 20 extra
    // bytes put it 74 bytes after local_at.
    const uint64_t data_at = local_at + kLocalSize + u16(local + 26) + u16(local + 28);
    if (data_at + packed > directory_at) return problem = "an entry past the zip directory", false;
    // A new checker for each entry, as its state and counts do not reset.
    XmlChecker xml;
    const bool sheet = name == kSheetEntry;
    // More than four characters makes both start positions valid. The sheet's own name ends in
    // ".xml", so its checker is filled before the counts are compared below.
    const bool is_xml = name.size() > 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                            name.compare(name.size() - 5, 5, ".rels") == 0);
    if (!check_entry(f, data_at, method, packed, size, crc, is_xml ? &xml : nullptr, problem)) {
      problem += " (" + name + ")";
      return false;
    }
    if (sheet) {
      sheet_seen = true;
      if (xml.root() != "worksheet") return problem = "the sheet is no worksheet", false;
      // Both totals include the header row, which the export counts as one row and a cell per
      // column.
      if (xml.rows() != rows || xml.cells() != cells)
        return problem = "the sheet holds " + std::to_string(xml.rows()) + " rows and " + std::to_string(xml.cells()) +
                         " cells of " + std::to_string(rows) + " and " + std::to_string(cells),
               false;
    }
    // Entries vary in length, so the next one is found by adding up this one's parts. read_at
    // seeks each time, so it does not matter where check_entry left the file.
    at += kCentralSize + name_length + extra_length + comment_length;
  }
  // An archive can be whole in every entry and still lack the sheet.
  if (!sheet_seen) return problem = "no sheet", false;
  return true;
}

}  // namespace tally
