#include "transfer/table_upkeep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "db/output_guard.h"
#include "db/table_commit.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/error_sink.h"
#include "support/durable.h"
#include "support/file_handle.h"
#include "support/file_lock.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// The loaded table opened a second time, for reading, while the Database
// works on its replacement. The Database's lock covers it.
struct OldTable {
  FileHandle file;
  std::unique_ptr<Table> table;

  bool open(const std::string& name) {
    if (!file.open(name, "rb")) return false;
    table = try_make<Table>(file, 3);
    if (!table) return report_code(kOutOfMemory);
    return table->read_header();
  }
};

bool write_map(const std::string& path, const std::vector<uint32_t>& new_numbers) {
  FileHandle out;
  if (!out.open(path, "w")) return false;
  bool ok = true;
  for (std::size_t i = 0; ok && i < new_numbers.size(); ++i) {
    if (new_numbers[i] == 0) {
      ok = std::fprintf(out.stream(), "%zu -\n", i + 1) > 0;
    } else {
      ok = std::fprintf(out.stream(), "%zu %u\n", i + 1, new_numbers[i]) > 0;
    }
  }
  if (!ok || std::fflush(out.stream()) != 0 || std::ferror(out.stream()) != 0) {
    out.close();
    std::remove(path.c_str());
    return report(1, "Problem writing file %s", path.c_str());
  }
  return true;
}

// TABLE.cpg written for `page` when a .cpg names it (through a new file
// renamed into place; not with `write` false, when it is there already),
// and a .cpg that named another page removed.
bool set_cpg(const std::string& table_path, const Codepage& page, bool write = true) {
  const std::string cpg = cpg_path(table_path);
  if (write && !page.cpg_text().empty()) {
    const std::string fresh = replacement_name(cpg);
    FileHandle out;
    if (!out.open(fresh, "wb")) return false;
    const bool written = out.write_text(page.cpg_text()) && std::fflush(out.stream()) == 0 &&
                         sync_descriptor(fileno(out.stream()));
    out.close();
    if (!written || !rename_into_place(fresh, cpg)) {
      std::remove(fresh.c_str());
      return report(1, "Could not write file %s", cpg.c_str());
    }
  }
  for (const char* extension : {".cpg", ".CPG"}) {
    const std::string other = cpg_path(table_path, extension);
    if (!page.cpg_text().empty() && other == cpg) continue;
    std::FILE* existing = std::fopen(other.c_str(), "rb");
    if (existing == nullptr) continue;
    char line[256];
    const bool read = std::fgets(line, sizeof line, existing) != nullptr;
    std::fclose(existing);
    const Codepage* named = read ? Codepage::by_cpg(line) : nullptr;
    if (named == &page) continue;
    if (std::remove(other.c_str()) != 0) return report(1, "Could not remove file %s", other.c_str());
    report(kNoError, "Removed %s, which named another code page", other.c_str());
  }
  return true;
}

}  // namespace

bool count_for_pack(Database& db, PackCounts& counts) {
  counts = PackCounts{};
  TableScan scan(*db.table(), TableScan::Which::kAll);
  TableScan::Step step;
  while ((step = scan.next()) == TableScan::Step::kRecord) {
    if (scan.stored()[0] == kDeletedFlag) {
      ++counts.removed;
    } else {
      ++counts.kept;
    }
  }
  if (step == TableScan::Step::kReadFailed) return report(1, "Problem reading record");
  return true;
}

namespace {

// Does the memo file hold blocks that no memo of the table uses (replaced
// or removed memos)? Also true when the check finds something wrong, which
// the pack's own reading of the memos then reports.
bool memo_file_has_room(Table& table) {
  const MemoFile* memo = table.memo();
  if (memo == nullptr) return false;
  MemoCheck check;
  {
    const HeldReports held;
    if (!check_memo_pointers(table, check)) return true;
  }
  if (check.problem_count != 0) return true;
  const uint64_t end = std::max<uint64_t>(memo->next_free(), memo->file_blocks());
  return memo->first_block() + check.blocks_in_use < end;
}

// Starts the new memo file of a table being rebuilt (db replacing its
// table): made beside `old` and like it (dialect, block size, header), and
// named to the Database to take the old one's place with the table, so
// that an undo removes it. nullptr after reporting.
std::unique_ptr<MemoFile> begin_new_memo_file(Database& db, MemoFile& old) {
  const std::string target = replacement_target(old.path());
  const std::string fresh = replacement_name(target);
  db.replace_with_table(target);
  if (!old.create_like(fresh)) return nullptr;
  std::string why;
  std::unique_ptr<MemoFile> memo = MemoFile::open(fresh, old.dialect(), true, why);
  if (!memo) report(1, "Could not create file %s", fresh.c_str());
  return memo;
}

}  // namespace

bool pack_table(Database& db, std::string_view map_path, PackCounts& counts) {
  const std::string map(map_path);
  if (!map.empty() && !output_spares_database(db, map, "write the map to")) return false;
  if (!count_for_pack(db, counts)) return false;
  Table& table = *db.table();
  // The memos are carried into a memo file written anew: without one to
  // read them from, the pack would lose them.
  const bool memos = has_memo_fields(table);
  if (memos && table.memo() == nullptr)
    return report(1, "%s: %s cannot be packed", table.memo_problem().c_str(), db.table_name().c_str());
  const uint32_t old_count = table.record_count();
  std::vector<uint32_t> new_numbers;
  if (!map.empty()) {
    // Filled as the records are written; 0 for a removed one.
    new_numbers.assign(old_count, 0);
  }
  if (counts.removed == 0 && !(memos && memo_file_has_room(table))) {
    for (uint32_t n = 1; n <= static_cast<uint32_t>(new_numbers.size()); ++n) new_numbers[n - 1] = n;
    return map.empty() || write_map(map, new_numbers);
  }

  OldTable old;
  if (!old.open(db.table_name())) return false;
  // The old memo file, which the table stays attached to until the new
  // one takes its place.
  MemoFile* const old_memo = table.memo();
  db.hold_table_change("pack");
  if (!db.begin_table_replacement(false)) {
    db.release_table_change();
    return false;
  }
  Table& fresh = *db.table();
  RecordBuffer record(fresh);
  bool ok = record.size() + 1 == fresh.record_length();
  bool cancelled = false;
  // The live records' memos alone, in their order, in a new memo file of
  // the same dialect and block size beside the old one; it takes the old
  // one's place with the table (an undo removes it).
  std::unique_ptr<MemoFile> new_memo;
  if (ok && old_memo != nullptr) ok = (new_memo = begin_new_memo_file(db, *old_memo)) != nullptr;
  {
    RecordAppender appender(fresh, true);
    TableScan scan(*old.table, TableScan::Which::kLive);
    ProgressTask progress("Packing", old_count);
    TableScan::Step step = TableScan::Step::kEnd;
    uint32_t written = 0;
    std::string problem;
    while (ok && (step = scan.next_into(record)) == TableScan::Step::kRecord) {
      if (!progress.step(scan.record())) {
        cancelled = true;
        ok = false;
        break;
      }
      if (new_memo && !copy_record_memos(fresh, record.data(), *old_memo, *new_memo, problem)) {
        if (!problem.empty()) report(1, "Record %u %s", unsigned{scan.record()}, problem.c_str());
        ok = false;
        break;
      }
      if (!appender.append(record)) ok = false;
      ++written;
      if (!new_numbers.empty()) new_numbers[scan.record() - 1] = written;
    }
    if (ok && step == TableScan::Step::kReadFailed) ok = report(1, "Problem reading record");
    // The memos reach the disk before anything can make the records that
    // point at them final.
    if (ok && new_memo) ok = new_memo->flush();
    if (ok) {
      ok = appender.finish();
    } else {
      appender.abandon();
    }
    counts.kept = written;
  }
  new_memo.reset();
  counts.removed = old_count - counts.kept;
  if (ok && !map.empty()) ok = write_map(map, new_numbers);
  if (!ok) {
    db.abandon_table_replacement();
    db.release_table_change();
    if (cancelled) return report_cancelled();
    return report(1, "The pack was undone: %s is as it was", db.table_name().c_str());
  }
  // Makes the new table final together with its new indices and memo
  // file, or undoes it.
  const bool rebuilt = db.rebuild_indices();
  const bool released = db.release_table_change();
  if (!rebuilt && !map.empty()) std::remove(map.c_str());
  // The table's memos are those of the memo file now in place (the old
  // one, when the pack was undone).
  if (old_memo != nullptr && rebuilt) attach_memo_file(*db.table(), db.table_name(), true);
  return rebuilt && released;
}

bool transcode_table(Database& db, const Codepage& to) {
  const Codepage& from = db.codepage();
  if (db.codepage_source() == CodepageSource::kDefinition)
    return report(1, "The definition names the code page (CODEPAGE=%.*s): transcode the table %s itself",
                  static_cast<int>(from.name().size()), from.name().data(), db.table_name().c_str());
  // The memo texts are converted too, into a memo file written anew:
  // without one to read them from, they would be left in the old page.
  if (has_memo_fields(*db.table()) && db.table()->memo() == nullptr)
    return report(1, "%s: %s cannot be transcoded", db.table()->memo_problem().c_str(), db.table_name().c_str());
  OldTable old;
  if (!old.open(db.table_name())) return false;
  const uint8_t old_mark = db.table()->codepage_mark();
  MemoFile* const old_memo = db.table()->memo();
  db.hold_table_change("transcode");
  if (!db.begin_table_replacement(false)) {
    db.release_table_change();
    return false;
  }
  Table& fresh = *db.table();
  fresh.set_codepage_mark(to.mark());
  bool ok = fresh.write_header();
  RecordBuffer record(fresh);
  ok = ok && record.size() + 1 == fresh.record_length();
  bool cancelled = false;
  std::unique_ptr<MemoFile> new_memo;
  if (ok && old_memo != nullptr) ok = (new_memo = begin_new_memo_file(db, *old_memo)) != nullptr;
  {
    RecordAppender appender(fresh, true);
    TableScan scan(*old.table, TableScan::Which::kAll);
    ProgressTask progress("Transcoding", old.table->record_count());
    TableScan::Step step = TableScan::Step::kEnd;
    std::string text;
    std::string bytes;
    std::string problem;
    // A memo's text into the new page; it has no length to fit.
    const MemoTextConverter convert_memo = [&](int field, std::string& memo) -> bool {
      text.clear();
      from.decode(memo, text);
      bytes.clear();
      char32_t refused = 0;
      if (to.encode(text, bytes, &refused)) {
        memo.swap(bytes);
        return true;
      }
      return report(1, "Record %u, field %s: character U+%04X cannot be held in %.*s", unsigned{scan.record()},
                      fresh.field(field).name(), static_cast<unsigned>(refused), static_cast<int>(to.name().size()),
                      to.name().data());
    };
    while (ok && (step = scan.next_into(record)) == TableScan::Step::kRecord) {
      if (!progress.step(scan.record())) {
        cancelled = true;
        ok = false;
        break;
      }
      for (int i = 0; ok && i < fresh.field_count(); ++i) {
        if (fresh.field(i).type() != 'C') continue;
        FieldRef field = record.field_ref(i);
        std::string_view stored(field.data, field.length);
        while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
        text.clear();
        from.decode(stored, text);
        bytes.clear();
        char32_t refused = 0;
        if (!to.encode(text, bytes, &refused)) {
          ok = report(1, "Record %u, field %s: character U+%04X cannot be held in %.*s", unsigned{scan.record()},
                      fresh.field(i).name(), static_cast<unsigned>(refused), static_cast<int>(to.name().size()),
                      to.name().data());
        } else if (bytes.size() > field.length) {
          ok = report(1, "Record %u, field %s: the text takes %zu bytes in %.*s, more than the field's %zu",
                      unsigned{scan.record()}, fresh.field(i).name(), bytes.size(),
                      static_cast<int>(to.name().size()), to.name().data(), static_cast<std::size_t>(field.length));
        } else {
          bytes.resize(field.length, ' ');
          std::memcpy(field.data, bytes.data(), field.length);
        }
      }
      if (ok && new_memo && !copy_record_memos(fresh, record.data(), *old_memo, *new_memo, problem, convert_memo)) {
        if (!problem.empty()) report(1, "Record %u %s", unsigned{scan.record()}, problem.c_str());
        ok = false;
      }
      if (ok && !appender.append(record)) ok = false;
    }
    if (ok && step == TableScan::Step::kReadFailed) ok = report(1, "Problem reading record");
    if (ok && new_memo) ok = new_memo->flush();
    if (ok) {
      ok = appender.finish();
    } else {
      appender.abandon();
    }
  }
  new_memo.reset();
  if (!ok) {
    db.abandon_table_replacement();
    db.release_table_change();
    db.table()->set_codepage_mark(old_mark);
    if (cancelled) return report_cancelled();
    return report(1, "Nothing was changed: %s and its indices are as they were", db.table_name().c_str());
  }
  // The new .cpg, when the page has one, is put in place with the table.
  const std::string cpg = cpg_path(db.table_name());
  if (!to.cpg_text().empty()) {
    const std::string fresh_cpg = replacement_name(replacement_target(cpg));
    FileHandle out;
    const bool written = out.open(fresh_cpg, "wb") && out.write_text(to.cpg_text()) &&
                         std::fflush(out.stream()) == 0 && sync_descriptor(fileno(out.stream()));
    out.close();
    if (!written) {
      std::remove(fresh_cpg.c_str());
      db.abandon_table_replacement();
      db.release_table_change();
      db.table()->set_codepage_mark(old_mark);
      report(1, "Could not write file %s", cpg.c_str());
      return report(1, "Nothing was changed: %s and its indices are as they were", db.table_name().c_str());
    }
    db.replace_with_table(cpg);
  }
  // The keys are the new bytes: every index is rebuilt with the table.
  const bool rebuilt = db.rebuild_indices();
  const bool released = db.release_table_change();
  if (old_memo != nullptr && rebuilt) attach_memo_file(*db.table(), db.table_name(), true);
  if (!rebuilt || !released) return false;
  return set_cpg(db.table_name(), to, false);
}

bool set_table_codepage(const std::string& table_path, const Codepage& page) {
  FileLock lock;
  if (!lock.acquire(table_path, LockMode::kExclusive) && lock.busy())
    return report(1, "%s is in use by another program", table_path.c_str());
  const std::string cpg = cpg_path(table_path);
  // The table's own files a commit file may name: its .cpg and its memo
  // files (a pack replaces them). What a command killed before left half
  // done is finished first; a commit file that cannot be finished is never
  // written over.
  std::vector<std::string> own{cpg};
  for (const MemoDialect dialect : {MemoDialect::kDbase3, MemoDialect::kFoxPro}) {
    const std::string memo = find_memo_file(table_path, dialect);
    if (!memo.empty() && std::find(own.begin(), own.end(), memo) == own.end()) own.push_back(memo);
  }
  const CommitOutcome before = finish_commit(table_path, own, true);
  if (before != CommitOutcome::kNone && before != CommitOutcome::kFinished)
    return report(1, "Could not finish the change left half done in %s (%s)", table_path.c_str(),
                  commit_name(table_path).c_str());
  FileHandle file;
  if (!file.open(table_path, "rb")) return false;
  Table table(file, 3);
  if (!table.read_header()) return false;
  // The table and its .cpg change together: a copy of the table with the
  // new mark, and the new .cpg, are made beside them, and one commit file
  // (db/table_commit.h) puts both in place, so that a failure or a kill
  // leaves both old or both new.
  const std::string target = replacement_target(table_path);
  const std::string fresh = replacement_name(target);
  const std::string fresh_cpg = replacement_name(replacement_target(cpg));
  const bool with_cpg = !page.cpg_text().empty();
  ::unlink(fresh.c_str());
  FileHandle copy;
  if (!copy.open(fresh, "w+b")) return false;
  FileLock fresh_lock;
  const char mark = static_cast<char>(page.mark());
  bool ok = fresh_lock.acquire(fresh, LockMode::kExclusive) &&
            copy_whole_file(fileno(file.stream()), fileno(copy.stream())) &&
            ::pwrite(fileno(copy.stream()), &mark, 1, kCodepageMarkOffset) == 1 &&
            sync_descriptor(fileno(copy.stream()));
  copy.close();
  if (ok && with_cpg) {
    FileHandle out;
    ok = out.open(fresh_cpg, "wb") && out.write_text(page.cpg_text()) && std::fflush(out.stream()) == 0 &&
         sync_descriptor(fileno(out.stream()));
  }
  TableCommit commit;
  commit.renames.emplace_back(fresh, target);
  if (with_cpg) commit.renames.emplace_back(fresh_cpg, replacement_target(cpg));
  const std::string commit_file = commit_name(table_path);
  const auto undo = [&]() {
    ::unlink(fresh.c_str());
    if (with_cpg) ::unlink(fresh_cpg.c_str());
    return report(1, "Nothing was changed: %s is as it was", table_path.c_str());
  };
  if (!ok) {
    report(1, "Error saving header");
    return undo();
  }
  if (!write_commit(commit_file, commit)) {
    report(1, "Could not write file %s", commit_file.c_str());
    return undo();
  }
  file.close();
  // Until the table is renamed, a failure undoes the change; from then on
  // the commit file finishes it (here, or at the next command that writes).
  if (place_file(fresh, target) == Placed::kNotPlaced) {
    report(1, "Could not put %s in place of %s", fresh.c_str(), table_path.c_str());
    if (::unlink(commit_file.c_str()) == 0) return undo();
  }
  CommitOutcome outcome = finish_commit(table_path, own, true);
  if (outcome == CommitOutcome::kFailed) outcome = finish_commit(table_path, own, true);
  if (outcome != CommitOutcome::kFinished && outcome != CommitOutcome::kNone)
    return report(1, "The change of %s is not complete: the next command that writes to it completes it (%s)",
                  table_path.c_str(), commit_file.c_str());
  // A .cpg that names another page goes, so that no reader is told two.
  return set_cpg(table_path, page, false);
}

}  // namespace tally
