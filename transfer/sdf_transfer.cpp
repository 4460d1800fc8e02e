#include "transfer/sdf_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/error_sink.h"
#include "support/progress.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/memo_file.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "transfer/walk_selected.h"
#include "db/criterion.h"

namespace tally {

namespace {

// The white space of the C library's scanning.
bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_space(std::string_view& text) {
  while (!text.empty() && is_scan_space(text.front())) text.remove_prefix(1);
}

// "%s": a run of non-blank characters after white space.
bool scan_word(std::string_view& text, std::string_view& word) {
  skip_space(text);
  std::size_t n = 0;
  while (n < text.size() && !is_scan_space(text[n])) ++n;
  if (n == 0) return false;
  word = text.substr(0, n);
  text.remove_prefix(n);
  return true;
}

// "%d": an optional sign and decimal digits after white space. Values beyond
// 32 bits are held at the nearest bound; no column that large can lie
// inside a line.
bool scan_int(std::string_view& text, int64_t& value) {
  skip_space(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = i;
  int64_t v = 0;
  constexpr int64_t kBound = std::numeric_limits<int32_t>::max();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = std::min<int64_t>(v * 10 + (text[i] - '0'), kBound + 1);
    ++i;
  }
  if (i == digits) return false;
  value = negative ? -v : std::min(v, kBound);
  text.remove_prefix(i);
  return true;
}

// One application of the layout line's scanning format "%s %d %d %[^\n]":
// a name, two numbers and the rest of the line up to its line end (at least
// one character). Answers how many of the four items were found, as the C
// library's scanning counts them.
struct LayoutItems {
  std::string_view name;
  int64_t start = 0;
  int64_t length = 0;
  std::string_view rest;
};

int scan_layout(std::string_view text, LayoutItems& items) {
  if (!scan_word(text, items.name)) return 0;
  if (!scan_int(text, items.start)) return 1;
  if (!scan_int(text, items.length)) return 2;
  skip_space(text);
  std::size_t n = 0;
  while (n < text.size() && text[n] != '\n') ++n;
  if (n == 0) return 3;
  items.rest = text.substr(0, n);
  return 4;
}

// One field of the layout line, as a table field index.
struct FieldSpec {
  int field;
  int64_t start;  // 1-based column.
  int64_t length;
};

// Reads one whole line, however long: its first `keep` characters (and
// its line end, when within them) into `line`, the rest read and dropped,
// so that a line is never taken for several. `read` counts every
// character. False at the end of the file.
bool read_whole_line(FileHandle& in, std::string& line, std::size_t keep, std::uint64_t& read) {
  if (!in.read_line(line, std::max(keep, kSdfLineLimit) + 1)) return false;
  read += line.size();
  if (line.back() == '\n' || line.size() <= keep) return true;
  std::string rest;
  while (line.back() != '\n' && in.read_line(rest, kSdfLineLimit)) {
    read += rest.size();
    if (rest.back() == '\n') {
      line.push_back('\n');
      break;
    }
  }
  if (line.back() == '\n') {
    line.resize(keep);
    line.push_back('\n');
  } else {
    line.resize(keep);
  }
  return true;
}

bool flush_text(FileHandle& file, const std::string& name) {
  if (std::fflush(file.stream()) != 0 || std::ferror(file.stream()) != 0)
    return report(1, "Problem writing file %s", name.c_str());
  return true;
}

}  // namespace

bool begin_import(Database& db, bool overwrite) { return !overwrite || db.begin_table_replacement(false); }

bool end_import(Database& db, bool ok) {
  if (!ok) {
    db.abandon_table_replacement();
    return false;
  }
  // Made final with the indices by the rebuild that follows.
  if (db.table_change_held()) return true;
  if (db.replacing_table()) return db.commit_table_replacement();
  return db.sync_table();
}

namespace {

// Is every field of the table stored as its text (C N F D L, dBASE memo
// pointers), so that an SDF line is the record's bytes? Otherwise a line
// holds each field as its codec's text of a fixed width (a binary number
// as an N field's digits, a date and time as YYYY-MM-DD HH:MM:SS), and
// _NullFlags is no part of it.
// A memo field is no part of a line: its block number means nothing outside
// its table, and its text has no fixed width.
bool stored_as_text(const RecordCodec& codec) {
  for (int i = 0; i < codec.field_count(); ++i) {
    const FieldSlot& s = codec.slot(i);
    if (!codec.stores_text(i) || s.system || s.null_bit >= 0 || s.varying_bit >= 0 || s.type == kMemoType)
      return false;
  }
  return true;
}

// The SDF line of a record for a table that is not stored as text.
void codec_line(const RecordCodec& codec, const RecordBuffer& buffer, std::string& line, std::string& scratch) {
  line.clear();
  for (int i = 0; i < codec.field_count(); ++i) {
    if (codec.slot(i).system || codec.slot(i).type == kMemoType) continue;
    line.append(codec.expression_text(i, buffer.data(), buffer.size(), scratch));
  }
}

// The SDF width of field i: its text's.
std::size_t sdf_width(const RecordCodec& codec, int i) {
  const FieldSlot& s = codec.slot(i);
  if (s.system || s.type == kMemoType) return 0;
  return codec.stores_text(i) ? s.length : static_cast<std::size_t>(codec.shown_width(i));
}

}  // namespace

bool sdf_export(Database& db, std::string_view criterion, std::string_view file_name) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;
  // Built beside the file it replaces: a failed export leaves that as it was.
  FileHandle out;
  if (!out.open_beside(name, "w")) return false;

  const RecordBuffer& buffer = *db.record_buffer();
  const std::string_view data(buffer.data(), buffer.size());
  const RecordCodec codec(*db.table());
  const bool plain = stored_as_text(codec);
  std::string line, scratch;
  const WalkEnd end = walk_selected(db, selection, "Exporting records", [&](const RecordOrder&) -> bool {
    std::string_view text = data;
    if (!plain) {
      codec_line(codec, buffer, line, scratch);
      text = line;
    }
    // No NUL byte reaches a text file: the fill some writers leave is a
    // blank there, as it is to every reader of the field.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
      if (text.data() != line.data()) line.assign(text);
      std::replace(line.begin(), line.end(), '\0', ' ');
      text = line;
    }
    if (!out.write_text(text) || !out.write_text("\n")) return report(1, "Problem writing file %s", name.c_str());
    return true;
  });
  if (end != WalkEnd::kDone) return false;
  return flush_text(out, name) && out.put_in_place();
}

bool sdf_import(Database& db, bool overwrite, std::string_view file_name) {
  const std::string name(file_name);
  if (!output_differs(file_name, db.table_name(), "table", "import from")) return false;
  FileHandle in;
  if (!in.open(name, "r")) return false;
  if (!begin_import(db, overwrite)) return false;

  RecordBuffer& buffer = *db.record_buffer();
  RecordAppender appender(*db.table(), db.table_change_held());
  std::string line;
  line.reserve(kSdfLineLimit);
  bool ok = true;
  // By the bytes of the file (line ends counted as one byte each).
  struct stat st;
  ProgressTask progress("Importing records", ::fstat(fileno(in.stream()), &st) == 0 ? st.st_size : 0);
  std::uint64_t read = 0;
  const RecordCodec codec(*db.table());
  const bool plain = stored_as_text(codec);
  const int this_year = current_year();
  unsigned line_number = 0;
  std::string message;
  // A line as long as a record is one record; what a longer line holds past
  // the record is cut, never taken for another record.
  while (ok && read_whole_line(in, line, buffer.size(), read)) {
    ++line_number;
    if (!progress.step(read)) {
      report_cancelled();
      appender.abandon();
      ok = false;
      break;
    }
    if (line.back() == '\n') line.pop_back();
    buffer.clear();
    if (plain) {
      std::memcpy(buffer.data(), line.data(), std::min(line.size(), buffer.size()));
    } else {
      // Field by field at the widths export-sdf writes; a binary field's
      // text goes through its codec.
      std::size_t at = 0;
      for (int i = 0; ok && i < codec.field_count(); ++i) {
        const std::size_t width = sdf_width(codec, i);
        const std::string_view piece = std::string_view(line).substr(std::min(at, line.size()), width);
        at += width;
        // Binary data ("(binary)" in the file) cannot come back from text:
        // the new record holds the type's empty bytes.
        if (width == 0 || !codec.typeable(i)) continue;
        const FieldSlot& slot = codec.slot(i);
        if (codec.stores_text(i) && slot.null_bit < 0 && slot.varying_bit < 0) {
          std::memcpy(buffer.data() + slot.offset, piece.data(), std::min<std::size_t>(piece.size(), slot.length));
        } else if (!codec.store_text(i, buffer.data(), buffer.size(), db.codepage(), db.codepage().decode(piece),
                                     this_year, message)) {
          report(1, "Line %u: %s", line_number, message.c_str());
          appender.abandon();
          ok = false;
        }
      }
      if (!ok) break;
    }
    ok = appender.append(buffer);
  }
  // All or nothing: a source that could not be read to its end adds none.
  if (ok && std::ferror(in.stream()) != 0) {
    report(1, "Problem reading file %s", name.c_str());
    ok = appender.abandon();
  }
  return end_import(db, ok && appender.finish());
}

bool sdf_import_by_key(Database& db, std::string_view file_name) {
  const std::string name(file_name);
  if (!output_differs(file_name, db.table_name(), "table", "import from")) return false;
  FileHandle in;
  if (!in.open(name, "r")) return false;

  std::string layout;
  if (!in.read_line(layout, kSdfLineLimit)) return report(1, "%s is empty!", name.c_str());
  auto bad_layout = [&] { return report(1, "%s has bad first line:\n %s", name.c_str(), layout.c_str()); };

  LayoutItems key;
  int found = scan_layout(layout, key);
  // Columns count from 1 and lengths are not negative; anything else would
  // take characters from before the line.
  if (found < 3 || key.start < 1 || key.length < 0) return bad_layout();
  const std::string index_name(key.name);

  std::vector<FieldSpec> specs;
  for (std::string_view rest = found == 4 ? key.rest : std::string_view();;) {
    LayoutItems item;
    int n = scan_layout(rest, item);
    if (n < 3) break;
    int field = db.table()->field_index(item.name);
    if (field < 0) {
      const std::string field_name(item.name);
      return report(1, "Unrecognised field name %s in %s", field_name.c_str(), name.c_str());
    }
    if (item.start < 1 || item.length < 0) return bad_layout();
    if (is_memo_field(db.table()->field(field)))
      return report(1, "Memo field %s cannot be set from an SDF file", db.table()->field(field).name());
    specs.push_back({field, item.start, item.length});
    if (n < 4) break;
    rest = item.rest;
  }

  // When the layout names one of the definition's indices, it must still
  // match the table: an index another program left behind would find the
  // wrong records.
  struct stat named {};
  if (::stat(std::string(index_name).c_str(), &named) == 0) {
    for (const std::unique_ptr<IndexFile>& own : db.indices()) {
      struct stat st {};
      if (::stat(own->path().c_str(), &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
          !db.index_matches_table(*own))
        return false;
    }
  }
  // Only looked up in: the lookup never writes the file, which may be one
  // that the rebuild below replaces.
  IndexFile index(index_name, "");
  if (!index.open_index_for_reading()) return false;

  // Worked on a copy of the table that takes its place once the update is
  // done, so that a failure or a kill leaves the table as it was.
  if (!db.begin_table_replacement(true)) return false;
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  std::string line;
  line.reserve(kSdfLineLimit);
  // An update that changes a field an index key is made of would leave that
  // index pointing by the old key; once one has, the new table becomes final
  // only together with the indices rebuilt from it.
  bool keys_changed = false;
  // A record that could not be read or written whole: nothing of the update
  // is kept. A key with no match stops the update, and the lines before it
  // stay applied.
  bool broken = false;
  std::vector<std::string> old_keys(db.indices().size());
  std::string new_key;
  // Every column the layout names is read, however long the line; a line
  // is never taken for several.
  int64_t widest = key.start - 1 + key.length;
  for (const FieldSpec& item : specs) widest = std::max(widest, item.start - 1 + item.length);
  const std::size_t keep = static_cast<std::size_t>(std::min<int64_t>(widest, int64_t{1} << 24));
  std::uint64_t read = 0;
  // By the bytes of the file. A cancel undoes the whole update, as a
  // record that could not be written does.
  struct stat st;
  ProgressTask progress("Updating records", ::fstat(fileno(in.stream()), &st) == 0 ? st.st_size : 0);
  bool cancelled = false;
  auto update = [&]() -> bool {
    while (read_whole_line(in, line, keep, read)) {
      if (!progress.step(read)) {
        cancelled = broken = true;
        return false;
      }
      const int64_t length = static_cast<int64_t>(line.size());
      if (key.start - 1 + key.length > length) continue;
      const std::string_view key_text = std::string_view(line).substr(static_cast<std::size_t>(key.start - 1),
                                                                      static_cast<std::size_t>(key.length));
      const uint32_t record = index.exact_find(key_text);
      if (record == 0) {
        return report(1, "No match for key: %.*s, in line: %s", static_cast<int>(key_text.size()), key_text.data(),
                      line.c_str());
      }
      if (!table.read_record(buffer, record)) {
        broken = true;
        return report(1, "Problem reading record");
      }
      for (std::size_t i = 0; !keys_changed && i < old_keys.size(); ++i)
        if (!db.key_of(*db.indices()[i], old_keys[i])) old_keys[i].clear();
      for (const FieldSpec& item : specs) {
        if (item.start - 1 > length) break;
        std::string_view text(line);
        text = text.substr(static_cast<std::size_t>(item.start - 1), static_cast<std::size_t>(item.length));
        buffer.set_field(item.field, text);
      }
      for (std::size_t i = 0; !keys_changed && i < old_keys.size(); ++i)
        keys_changed = db.key_of(*db.indices()[i], new_key) && new_key != old_keys[i];
      if (!table.write_record(buffer, record)) {
        broken = true;
        return report(1, "%s", kSaveRecordError);
      }
    }
    if (std::ferror(in.stream()) != 0) return report(1, "Problem reading file %s", name.c_str());
    return true;
  };
  const bool updated = update();
  index.close();
  if (broken) {
    db.abandon_table_replacement();
    if (cancelled) return report_cancelled();
    return report(1, "The update was undone: %s is as it was", db.table_name().c_str());
  }
  if (!keys_changed) return db.commit_table_replacement() && updated;
  db.hold_table_change("update");
  return db.rebuild_indices() && updated;
}

}  // namespace tally
