#include "transfer/dbf_transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <unistd.h>

#include "support/durable.h"
#include "support/error_sink.h"
#include "support/file_lock.h"
#include "support/progress.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "support/try_make.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "transfer/walk_selected.h"
#include "transfer/sdf_transfer.h"
#include "db/criterion.h"
#include "dbf/table_scan.h"

namespace tally {

namespace {

// Writes `from`'s header as held in memory, with a record count of 0, to the
// start of `out`: what Table::write_header writes for its own file, but that
// the reserved bytes are those of a new table: zeros but for the code page's
// `mark` in byte 29.
bool write_header_copy(const Table& from, uint8_t mark, FileHandle& out) {
  // A dBASE 7 header (48-byte descriptors) is not written here; a copy in
  // the 32-byte layout under its version byte would be read as garbage.
  if (dialect_of(from.version()) == TableDialect::kDbase7)
    return report(1, "A dBASE 7 table cannot be copied to a new table: its header layout is not written here");
  std::vector<uint8_t> bytes = from.header_bytes(0);
  // read_header keeps only descriptors that end before header_length, so
  // the copy always fits in front of the first record.
  if (bytes.size() > from.header_length()) return report(1, "Error saving header");
  // Room the header keeps after its terminator (Visual FoxPro's 263 bytes
  // for the name of a database container) is kept, empty: the records
  // start where the header says.
  bytes.resize(from.header_length(), uint8_t{0});
  std::fill(bytes.begin() + 12, bytes.begin() + 32, uint8_t{0});
  bytes[kCodepageMarkOffset] = mark;
  // Visual FoxPro marks a table that has a memo file in byte 28.
  if (has_memo_fields(from)) bytes[28] = static_cast<uint8_t>(from.reserved()[16] & 0x02);
  std::FILE* f = out.stream();
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0)
    return report(1, "Error saving header");
  return true;
}

// The source of an import: its file, its Table and a RecordBuffer of its own.
struct Source {
  FileHandle file;
  std::unique_ptr<Table> table;
  std::unique_ptr<RecordBuffer> buffer;

  FileLock lock;

  bool open(const std::string& name) {
    // Read under a shared lock, so that no program of ours changes it
    // meanwhile.
    if (!lock.acquire(name, LockMode::kShared) && lock.busy())
      return report(1, "%s is in use by another program", name.c_str());
    if (!file.open(name, "rb")) return false;
    table = try_make<Table>(file, 3);
    if (table == nullptr) return report_code(kOutOfMemory);
    if (!table->read_header()) return false;
    attach_memo_file(*table, name, false);
    buffer = try_make<RecordBuffer>(*table);
    if (buffer == nullptr) return report_code(kOutOfMemory);
    // A buffer without its data bytes has reported the lack of memory.
    if (buffer->size() + 1 != table->record_length()) return false;
    // A file cut short holds fewer records than its header counts: only the
    // whole records it holds are read, never records made up of nothing.
    struct stat st {};
    if (::fstat(fileno(file.stream()), &st) != 0) return report(1, "Problem reading file %s", name.c_str());
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t held = size <= table->header_length() ? 0 : (size - table->header_length()) / table->record_length();
    if (held < table->record_count()) {
      report(0, "%s: its header counts %u records, the file holds %u; importing those", name.c_str(),
             unsigned{table->record_count()}, static_cast<unsigned>(held));
      table->set_record_count(static_cast<uint32_t>(held));
    }
    return true;
  }
};

// The types whose values the typed-value rules know.
bool is_typed(char type) { return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L'; }

// How one field of the loaded table is filled from its source field in an
// import by name.
struct FieldCopy {
  int from = -1;       // The source field, or -1: none (the field stays blank).
  bool bytes = false;  // The bytes as stored (same type, width and page).
};

// A source field's value as the typed text the field rules read: text
// decoded from the source's page, without the trailing blanks; numbers,
// dates and logicals without the blanks (and NULs) around them.
void typed_text(const FieldDesc& field, std::string_view bytes, const Codepage& page, std::string& out) {
  out.clear();
  if (field.type() == 'C') {
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
    page.decode(bytes, out);
    return;
  }
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\0')) bytes.remove_prefix(1);
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
  out.assign(bytes);
}

// The memo fields of a record copied from `in` to `out` (whose bytes were
// copied by position, or by name through `field_map`): each memo of `out`
// gets the text of the field it came from (a memo's text, or another
// field's bytes without trailing blanks) written into `out`'s own memo
// file; a field of `out` that is no memo but came from one gets the memo's
// text, cut to its length (or keeps the bytes copied when the memo cannot
// be read). The memos are flushed by the appender's finish.
bool copy_memos(const RecordBuffer& in, RecordBuffer& out, const std::vector<int>* field_map) {
  const Table& from = in.table();
  const Table& to = out.table();
  std::string text;
  for (int i = 0; i < to.field_count(); ++i) {
    const int j = field_map != nullptr ? (*field_map)[static_cast<std::size_t>(i)] : i;
    if (j < 0 || j >= from.field_count()) continue;
    const bool memo_from = is_memo_field(from.field(j));
    const bool memo_to = is_memo_field(to.field(i));
    if (!memo_from && !memo_to) continue;
    if (memo_from) {
      std::string problem;
      if (!memo_text(in, j, text, &problem)) {
        // A field that is no memo keeps the bytes copied; a memo is never
        // given a text it did not have.
        if (!memo_to) continue;
        return report(1, "Memo field %s cannot be read (%s): nothing is imported", from.field(j).name(),
                      problem.c_str());
      }
    } else {
      FieldRef ref = const_cast<RecordBuffer&>(in).field_ref(j);
      std::string_view bytes = ref.text();
      while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
      text.assign(bytes);
    }
    if (memo_to) {
      out.set_memo_edit(i, text);
    } else {
      FieldRef ref = out.field_ref(i);
      std::memset(ref.data, ' ', ref.length);
      std::memcpy(ref.data, text.data(), std::min<std::size_t>(text.size(), ref.length));
    }
  }
  return write_memo_edits(out, false);
}

// The part of both imports after the source is open: the criterion, the
// emptying, and the copy of every live selected record, by position or
// (`by_name`) through the field map: for each field of the loaded table,
// the index of the source field of that name, or -1.
bool import_records(Database& db, Source& source, std::string_view criterion, bool overwrite, bool by_name) {
  Criterion selection(*source.buffer, db.environment());
  if (!selection.set(criterion)) return false;

  Table& target = *db.table();
  const std::string& name = source.file.file_name();
  // The source's page. A table that names none (no mark, no .cpg) is taken
  // to be in the loaded table's page: nothing says otherwise, and its bytes
  // then stay as they are.
  CodepageSource named = CodepageSource::kDefault;
  const Codepage& source_page = table_codepage(*source.table, name, nullptr, named);
  const Codepage& page = named == CodepageSource::kDefault ? db.codepage() : source_page;
  const bool same_page = &page == &db.codepage();
  if (!by_name && !same_page)
    return report(1, "Cannot import %s by position: its text is in %s, that of %s in %s; an import by field "
                  "name converts it", name.c_str(), std::string(page.name()).c_str(), db.table_name().c_str(),
                  std::string(db.codepage().name()).c_str());
  std::vector<FieldCopy> field_map;
  if (by_name) {
    field_map.resize(static_cast<std::size_t>(target.field_count()));
    for (int i = 0; i < target.field_count(); ++i) {
      FieldCopy& copy = field_map[static_cast<std::size_t>(i)];
      copy.from = source.table->field_index(target.field(i).name());
      if (copy.from < 0) continue;
      const FieldDesc& from = source.table->field(copy.from);
      const FieldDesc& to = target.field(i);
      const bool same_shape = from.type() == to.type() && from.length() == to.length() && from.decimals() == to.decimals();
      // Bytes without text in them need no page to agree.
      copy.bytes = same_shape && (same_page || (to.type() != 'C' && is_typed(to.type())));
    }
  }
  if (!begin_import(db, overwrite)) return false;

  RecordBuffer& in = *source.buffer;
  RecordBuffer& out = *db.record_buffer();
  const bool memos = has_memo_fields(target);
  const bool source_memos = has_memo_fields(*source.table);
  // The source field of each field of the table, as the memo copy takes it.
  std::vector<int> memo_map;
  for (const FieldCopy& copy : field_map) memo_map.push_back(copy.from);
  // By name, a field whose bytes mean the same in both tables is copied as
  // it is; one whose type differs in layout (a Visual FoxPro I into an N, a
  // T into a D, a NULL) goes through the two codecs' text, so that no
  // binary bytes land in a text field nor text in a binary one.
  const RecordCodec from_codec(*source.table);
  const RecordCodec to_codec(target);
  std::vector<bool> through_text;
  if (by_name) {
    for (int i = 0; i < target.field_count(); ++i) {
      const int f = field_map[static_cast<std::size_t>(i)].from;
      bool convert = false;
      if (f >= 0 && f < from_codec.field_count()) {
        const FieldSlot& a = from_codec.slot(f);
        const FieldSlot& b = to_codec.slot(i);
        const bool plain_a = from_codec.stores_text(f) && a.null_bit < 0 && a.varying_bit < 0;
        const bool plain_b = to_codec.stores_text(i) && b.null_bit < 0 && b.varying_bit < 0;
        convert = !(plain_a && plain_b) &&
                  !(a.type == b.type && a.codec == b.codec && a.null_bit < 0 && b.null_bit < 0 &&
                    a.varying_bit < 0 && b.varying_bit < 0 && a.length == b.length);
      }
      through_text.push_back(convert);
    }
  }
  const int this_year = current_year();
  std::string text, bytes, message, scratch;
  RecordAppender appender(target, db.table_change_held());
  TableScan scan(*source.table);
  TableScan::Step step;
  bool ok = true;
  ProgressTask progress("Importing records", source.table->record_count());
  while ((step = scan.next_into(in)) == TableScan::Step::kRecord) {
    if (!progress.step(scan.record())) {
      report_cancelled();
      ok = false;
      break;
    }
    bool selected = false;
    if (!selection.test(selected)) {
      ok = false;
      break;
    }
    if (!selected) continue;
    out.clear();
    if (!by_name) {
      std::memcpy(out.data(), in.data(), std::min(in.size(), out.size()));
    } else {
      for (int i = 0; ok && i < target.field_count(); ++i) {
        const FieldCopy& copy = field_map[static_cast<std::size_t>(i)];
        if (copy.from < 0) continue;
        const int f = copy.from;
        const bool typed_pair = is_typed(source.table->field(f).type()) && is_typed(target.field(i).type());
        if (through_text[static_cast<std::size_t>(i)] && !typed_pair) {
          if (!to_codec.typeable(i) || !from_codec.typeable(f)) continue;  // Binary data has no text.
          std::string_view shown = from_codec.expression_text(f, in.data(), in.size(), scratch);
          while (!shown.empty() && shown.front() == ' ') shown.remove_prefix(1);
          while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
          if (!to_codec.store_text(i, out.data(), out.size(), db.codepage(), page.decode(shown), this_year,
                                   message)) {
            report(1, "Record %u of %s: %s", static_cast<unsigned>(scan.record()), name.c_str(), message.c_str());
            ok = false;
          }
          continue;
        }
        FieldRef from = in.field_ref(f);
        FieldRef to = out.field_ref(i);
        if (copy.bytes || !typed_pair) {
          std::memcpy(to.data, from.data, std::min(from.length, to.length));
          continue;
        }
        // The value, through the rules of the field it goes into: rounded to
        // its decimals, refused when it does not fit or its page cannot hold
        // a character of it.
        const FieldDesc& field = target.field(i);
        typed_text(source.table->field(copy.from), std::string_view(from.data, from.length), page, text);
        std::string_view value = text;
        if (field.type() == 'C') {
          std::string encoded;
          if (db.codepage().encode(text, encoded, nullptr) && encoded.size() > field.length()) {
            report(1, "Record %u of %s: the text of field %s is longer than the %u characters of field %s",
                   unsigned{scan.record()}, name.c_str(), source.table->field(copy.from).name(),
                   unsigned{field.length()}, field.name());
            ok = false;
            break;
          }
        }
        if (!field_bytes_from_text(field, db.codepage(), value, this_year, bytes, message)) {
          report(1, "Record %u of %s: %s", unsigned{scan.record()}, name.c_str(), message.c_str());
          ok = false;
          break;
        }
        std::memcpy(to.data, bytes.data(), std::min<std::size_t>(to.length, bytes.size()));
      }
      if (!ok) break;
    }
    if ((memos || source_memos) && !copy_memos(in, out, by_name ? &memo_map : nullptr)) {
      ok = false;
      break;
    }
    if (!appender.append(out)) {
      ok = false;
      break;
    }
  }
  if (ok && step == TableScan::Step::kReadFailed) {
    report(1, "Problem reading file %s", source.file.file_name().c_str());
    ok = false;
  }
  // All or nothing: a failed import leaves the table as it was.
  if (!ok) appender.abandon();
  return end_import(db, ok && appender.finish());
}

bool import_table(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name, bool by_name) {
  const std::string name(file_name);
  if (!output_differs(file_name, db.table_name(), "table", "import from")) return false;
  Source source;
  if (!source.open(name)) return false;
  return import_records(db, source, criterion, overwrite, by_name);
}

}  // namespace

bool dbf_export(Database& db, std::string_view criterion, std::string_view file_name) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;

  // Written beside the file it replaces and put in place when complete, so
  // a failed export leaves any older file of that name as it was.
  const std::string target = replacement_target(name);
  const std::string fresh = replacement_name(target);
  struct Cleanup {
    const std::string& path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{fresh};
  FileHandle file;
  if (!file.open(fresh, "wb")) return false;
  // The records are copied as they are, so the new table says what code
  // page they are in: the loaded table's, or, when nothing named it, the
  // mark the table has (one of a page not known here).
  const uint8_t source_mark = db.table()->codepage_mark();
  const bool keep_mark = db.codepage_source() == CodepageSource::kDefault && source_mark != 0;
  if (!write_header_copy(*db.table(), keep_mark ? source_mark : db.codepage().mark(), file)) return false;
  if (!keep_mark && !write_cpg(name, db.codepage())) return false;
  file.close();
  if (!file.open(fresh, "r+b")) return false;
  auto out = try_make<Table>(file, 3);
  if (out == nullptr) return report_code(kOutOfMemory);
  if (!out->read_header()) return false;
  out->permit_byte_copies();

  // The copy's memos go into a memo file of its own, of the dialect the
  // loaded table's is, made beside the copy and put in place just before it.
  const Table& source = *db.table();
  const bool memos = has_memo_fields(source);
  std::string memo_target, memo_fresh;
  struct MemoCleanup {
    std::string* path;
    bool keep = false;
    ~MemoCleanup() {
      if (!keep && !path->empty()) ::unlink(path->c_str());
    }
  } memo_cleanup{&memo_fresh};
  std::unique_ptr<RecordBuffer> copy;
  if (memos) {
    if (source.memo() == nullptr)
      return report(1, "%s: the memos of %s cannot be copied", source.memo_problem().c_str(), db.table_name().c_str());
    const MemoDialect dialect = source.memo()->dialect();
    memo_target = replacement_target(memo_path_for(name, dialect));
    memo_fresh = replacement_name(memo_target);
    if (!MemoFile::create(memo_fresh, dialect, name)) return false;
    std::string problem;
    std::unique_ptr<MemoFile> memo = MemoFile::open(memo_fresh, dialect, true, problem);
    if (!memo) return report(1, "Could not create file %s", memo_fresh.c_str());
    out->set_memo(std::move(memo), {});
    copy = try_make<RecordBuffer>(*out);
    if (copy == nullptr) return report_code(kOutOfMemory);
  }

  RecordAppender appender(*out);
  // A table without a live record gives an empty copy, and the answer false.
  const bool none = RecordOrder(db).first() != RecordOrder::Step::kRecord;
  const bool ok = walk_selected(db, selection, "Exporting records", [&](const RecordOrder&) {
                    if (!memos) return appender.append(*db.record_buffer());
                    const RecordBuffer& in = *db.record_buffer();
                    copy->set_deleted_flag(in.deleted_flag());
                    std::memcpy(copy->data(), in.data(), std::min(in.size(), copy->size()));
                    return copy_memos(in, *copy, nullptr) && appender.append(*copy);
                  }) == WalkEnd::kDone;
  if (!ok && !none) return false;
  if (!appender.finish()) return false;
  // The count of the records written, also when there were none.
  if (!out->write_record_count()) return report(1, "%s", kSaveRecordError);
  if (std::fflush(file.stream()) != 0 || !sync_descriptor(fileno(file.stream())))
    return report(1, "Problem writing file %s", name.c_str());
  if (memos && !rename_into_place(memo_fresh, memo_target))
    return report(1, "Problem writing file %s", memo_target.c_str());
  memo_cleanup.keep = true;
  const Placed placed = place_file(fresh, target);
  if (placed == Placed::kNotPlaced) return report(1, "Problem writing file %s", name.c_str());
  cleanup.keep = true;
  if (placed == Placed::kUnflushed)
    report(kNoError, "%s is written, but flushing its folder to the disk failed: %s", name.c_str(),
           std::strerror(errno));
  return !none;
}

bool dbf_import(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name) {
  return import_table(db, criterion, overwrite, file_name, false);
}

bool dbf_import_by_name(Database& db, std::string_view criterion, bool overwrite, std::string_view file_name) {
  return import_table(db, criterion, overwrite, file_name, true);
}

}  // namespace tally
