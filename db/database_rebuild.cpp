// Database: every index built anew from the table, each into a new file
// put in place by one rename, and a held import made final with them.
#include "db/database.h"
#include "db/undo_log.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "btree/btree.h"
#include "db/table_commit.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Records are read for a rebuild in blocks of about this many bytes: a
// million records take a few dozen reads instead of a seek and a read each.
constexpr std::size_t kRebuildBlockBytes = 1 << 20;
// When the keys are evaluated on several cores, each block is this large,
// so that each core's share is worth a thread; the keys of one block are
// all the extra memory that takes (a few dozen bytes a record).
constexpr std::size_t kParallelBlockBytes = 16 << 20;
// Fewer records than this in a block are not worth a second thread.
constexpr std::size_t kRecordsPerCore = 4096;

// One core's part of the key collection: its own record buffer and its own
// parse of every index's key expression bound to it, so that nothing it
// touches while evaluating is shared with another core; and the cut keys
// of its share of a block, in record order, every index's key of a record
// in turn.
struct KeyCollector {
  std::unique_ptr<RecordBuffer> buffer;
  std::vector<std::unique_ptr<Expression>> keys;
  Value value;
  std::string text;                 // The cut keys, one after the other.
  std::vector<std::uint32_t> ends;  // Where each key ends in text.
  std::size_t longest = 0;          // The longest cut key's length.
  bool failed = false;

  // Evaluates the keys of the live records first .. last - 1 of `block`;
  // stops with `failed` at a key that gives no value or finds no memory
  // or makes a report (the one-core pass then runs the block again and
  // says why). Its reports are held back: none reaches the sink.
  void collect(const char* block, std::size_t record_length, std::uint32_t first, std::uint32_t last) {
    text.clear();
    ends.clear();
    longest = 0;
    failed = false;
    const HeldReports held;
    try {
      for (std::uint32_t i = first; i < last; ++i) {
        const char* raw = block + std::size_t{i} * record_length;
        if (raw[0] == kDeletedFlag) continue;
        buffer->assign_stored(raw, record_length);
        for (const std::unique_ptr<Expression>& key : keys) {
          if (!key->root()->evaluate(value)) {
            failed = true;
            return;
          }
          const std::string_view cut = cut_key(value.text());
          text.append(cut);
          longest = std::max(longest, cut.size());
          if (held.dropped() != 0) {  // Value::text found no memory.
            failed = true;
            return;
          }
          ends.push_back(static_cast<std::uint32_t>(text.size()));
        }
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
};

// A collector for each core, or none when the keys are to be evaluated on
// this thread alone: one core, or a key expression that reads something
// outside its record (a lookup, a variable) or runs a routine that reports.
std::vector<KeyCollector> key_collectors(const Table& table, const std::vector<std::unique_ptr<IndexFile>>& indices,
                                         ExprEnvironment& environment) {
  std::vector<KeyCollector> collectors;
  const unsigned cores = worker_count();
  if (cores < 2) return collectors;
  for (const std::unique_ptr<IndexFile>& index : indices) {
    const Expression* key = index->key_expression();
    if (key == nullptr || !key->is_self_contained()) return collectors;
  }
  // Each parse is of a text that parsed a moment ago, on this thread, for
  // the same table: it succeeds again. Anything short of that (no memory)
  // leaves the keys to this thread alone.
  try {
    collectors.resize(cores);
    for (KeyCollector& collector : collectors) {
      collector.buffer = std::make_unique<RecordBuffer>(table);
      for (const std::unique_ptr<IndexFile>& index : indices) {
        auto key = std::make_unique<Expression>(*collector.buffer, environment);
        if (!key->parse(index->key_text()) || !key->is_self_contained()) {
          collectors.clear();
          return collectors;
        }
        collector.keys.push_back(std::move(key));
      }
    }
  } catch (const std::bad_alloc&) {
    collectors.clear();
  }
  return collectors;
}

}  // namespace

bool Database::rebuild_indices() {
  if (!table_) return false;
  // A rebuild of its own replaces the index files a table change kept:
  // that change is no longer offered for undo.
  if (!held_ && undo_->table() != nullptr) undo_->take_table();
  // The whole rebuild is one task for a progress display: the pass over the
  // records, with each index's build as a phase inside it. A cancel heard
  // in any of them stops the rebuild as a failure would, with the one
  // message of a cancel.
  ProgressTask progress("Rebuilding indices", table_->record_count());
  // Every index is built into a new file first; the old files stay in
  // place, untouched, until all the new ones are complete.
  bool made = true;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->create_replacement() || !index->bind_key(*record_buffer_, *environment_)) {
      made = false;
      break;
    }
  }
  // Each new, empty tree is built in memory and written at once when
  // finished: the file is byte for byte what adding the keys one by one
  // writes, in a fraction of the system calls.
  if (made) {
    for (const std::unique_ptr<IndexFile>& index : indices_)
      begin_rebuild(*index->tree(), kDefaultRebuildNodeLimit, table_->record_count());
    made = fill_indices(progress);
  }
  bool written = made;
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (written && index->is_open() &&
        finish_rebuild(*index->tree(), "Building index " + index->file_name()) != TreeResult::kOk) {
      written = false;
      if (!progress.cancelled())
        report(1, "Could not create index file %s", replacement_name(index->file_name()).c_str());
    }
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (written && !index->finish_replacement()) written = false;
  }
  // The table the new indices describe reaches the disk before they do.
  if (written && !held_ && !sync_table()) written = false;
  if (!written) {
    // The new files are discarded: building what was collected would only
    // delay that.
    for (const std::unique_ptr<IndexFile>& index : indices_) {
      if (index->is_open()) abandon_rebuild(*index->tree());
      index->abandon_replacement();
    }
    const bool cancelled = progress.cancelled();
    if (cancelled)
      report_cancelled();
    else
      report(1, "Index files left as they were");
    if (held_) {
      held_ = false;
      // After a cancel only an undo that failed has more to say.
      const bool undone = undo_held_change();
      if (!cancelled || !undone) report_undo(undone);
    }
    return false;
  }
  // A held import becomes final just before the indices that describe it.
  // What that takes is written down first (db/table_commit.h), so that a
  // program killed between the two has its work finished by the next load.
  const std::string commit_file = commit_name(table_name_);
  bool committing = false;
  if (held_) {
    held_ = false;
    TableCommit commit;
    bool ready = true;
    if (replacing_) {
      ready = table_->write_record_count() && sync_table();
      const std::string target = replacement_target(table_name_);
      commit.renames.emplace_back(replacement_name(target), target);
      for (const std::string& companion : companions_)
        commit.renames.emplace_back(replacement_name(companion), companion);
    } else if (table_->record_count() != held_count_) {
      ready = sync_table();
      commit.count = table_->record_count();
    }
    for (const std::unique_ptr<IndexFile>& index : indices_)
      commit.renames.emplace_back(replacement_name(replacement_target(index->path())),
                                  replacement_target(index->path()));
    if (ready && !write_commit(commit_file, commit)) {
      report(1, "Could not write file %s", commit_file.c_str());
      ready = false;
    }
    committing = ready;
    if (!ready || !commit_held_change()) {
      // Undone whatever of it was done (a count written, records past the
      // old count), and only then the commit file goes: while the table
      // may hold the change, the file is what finishes it.
      const bool undone = undo_held_change();
      if (undone && committing) ::unlink(commit_file.c_str());
      if (undone || !committing) {
        for (const std::unique_ptr<IndexFile>& index : indices_) index->abandon_replacement();
        return report_undo(undone);
      }
      return report_left_to_finish(commit_file);
    }
  }
  bool committed = true;
  // The table's own files made with it follow it at once.
  std::vector<std::string> companions = std::move(companions_);
  companions_.clear();
  for (const std::string& companion : companions) {
    if (!committing) ::unlink(replacement_name(companion).c_str());
    else if (!rename_into_place(replacement_name(companion), companion)) committed = false;
  }
  for (const std::unique_ptr<IndexFile>& index : indices_) {
    if (!index->commit_replacement(committing)) committed = false;
  }
  if (committing && !committed) {
    // The table is final and an index (or its memo file) is not: the
    // commit file holds every step, and doing them again (a rename whose
    // source is gone was done) finishes the change.
    std::vector<std::string> index_paths = companions;
    for (const std::unique_ptr<IndexFile>& index : indices_) index_paths.push_back(index->path());
    committed = finish_commit(table_name_, index_paths, true) == CommitOutcome::kFinished;
    for (const std::unique_ptr<IndexFile>& index : indices_) index->open_index();
    if (!committed) return report_left_to_finish(commit_file);
    clear_last_code();
  } else if (committing) {
    ::unlink(commit_file.c_str());
  }
  if (!committed) return false;
  if (current_index_ == nullptr && !indices_.empty()) current_index_ = indices_.front().get();
  // Made from the table as it is: they match it, and are marked current
  // when the command ends.
  index_match_.assign(indices_.size(), IndexMatch::kTrusted);
  matching_index_ = nullptr;
  if (table_written_ns_ < 0) table_written_ns_ = 0;
  return true;
}

bool Database::report_undo(bool undone) const {
  if (undone) return report(1, "The %s was undone: %s is as it was", held_what_.c_str(), table_name_.c_str());
  return report(1, "The %s could not be undone: %s may hold records its indices lack; Reindex repairs it", held_what_.c_str(),
                table_name_.c_str());
}

bool Database::report_left_to_finish(const std::string& commit_file) const {
  return report(1, "The %s of %s is not complete: the next command that writes to it completes it (%s)", held_what_.c_str(),
                table_name_.c_str(), commit_file.c_str());
}

bool Database::fill_indices(ProgressTask& progress) {
  // A key whose evaluation reported a failure (a lookup that could not open
  // its file gives a value all the same) ends the rebuild; a message from
  // before it (a failed import, an index that did not open at load) is no
  // failure of a key.
  const unsigned long failures = failure_count();
  const uint32_t count = table_->record_count();
  uint32_t last_live = 0;
  if (indices_.empty()) {
    for (uint32_t n = count; n >= 1 && last_live == 0; --n) {
      if (!table_->is_deleted(n)) last_live = n;
    }
  } else {
    const std::size_t record_length = table_->record_length();
    // The keys are evaluated on every core when each core can have its own
    // parse of every key expression that touches nothing shared; the entries
    // still go into the trees on this thread, in record order, so the trees
    // are those of one core.
    std::vector<KeyCollector> collectors = key_collectors(*table_, indices_, *environment_);
    const bool parallel = !collectors.empty();
    TableScan scan(*table_, TableScan::Which::kAll, parallel ? kParallelBlockBytes : kRebuildBlockBytes);
    // The one-core pass over the block in hand: every key evaluated here,
    // its failures reported as they come.
    auto collect_here = [&]() {
      const uint32_t first = scan.block_first();
      for (uint32_t i = 0; i < scan.block_count(); ++i) {
        const char* raw = scan.block() + std::size_t{i} * record_length;
        if (raw[0] == kDeletedFlag) continue;
        const uint32_t n = first + i;
        record_buffer_->assign_stored(raw, record_length);
        last_live = n;
        for (const std::unique_ptr<IndexFile>& index : indices_) {
          std::string_view key;
          if (!index->evaluate_key_view(key) || failure_count() != failures || !index->add(key, n)) {
            index->close();
            return false;
          }
        }
      }
      return true;
    };
    // The same on every core: each evaluates a consecutive share of the
    // block, then the shares' entries go in, in record order: on every core
    // too, each share's at their places, into each index that makes room
    // for the block's entries at once (the others take them one by one).
    std::vector<unsigned char> at_once(indices_.size());
    auto collect_everywhere = [&]() {
      const uint32_t records = scan.block_count();
      const unsigned cores = static_cast<unsigned>(
          std::clamp<std::size_t>(records / kRecordsPerCore, 1, collectors.size()));
      const uint32_t share = (records + cores - 1) / cores;
      run_in_parallel(cores, [&](unsigned c) {
        const uint32_t from = std::min(records, c * share);
        collectors[c].collect(scan.block(), record_length, from, std::min(records, from + share));
      });
      for (unsigned c = 0; c < cores; ++c) {
        if (collectors[c].failed) return collect_here();
      }
      const uint32_t first = scan.block_first();
      // Each share's first entry among the block's, and the longest key.
      std::array<uint32_t, 17> before{};
      static_assert(before.size() > 16, "a share for each of at most 16 workers");
      std::size_t longest = 0;
      for (unsigned c = 0; c < cores; ++c) {
        before[c + 1] = before[c] + static_cast<uint32_t>(collectors[c].ends.size() / indices_.size());
        longest = std::max(longest, collectors[c].longest);
      }
      const uint32_t entries = before[cores];
      bool one_by_one = false, any_at_once = false;
      for (std::size_t j = 0; j < indices_.size(); ++j) {
        at_once[j] = entries > 0 && indices_[j]->reserve(entries, longest);
        one_by_one |= at_once[j] == 0;
        any_at_once |= at_once[j] != 0;
      }
      if (any_at_once) {
        run_in_parallel(cores, [&](unsigned c) {
          const KeyCollector& collector = collectors[c];
          const uint32_t from = std::min(records, c * share);
          const uint32_t to = std::min(records, from + share);
          std::size_t k = 0;
          std::uint32_t begin = 0, entry = before[c];
          for (uint32_t i = from; i < to; ++i) {
            if (scan.block()[std::size_t{i} * record_length] == kDeletedFlag) continue;
            for (std::size_t j = 0; j < indices_.size(); ++j) {
              const std::uint32_t end = collector.ends[k++];
              if (at_once[j])
                indices_[j]->set_reserved(entry, std::string_view(collector.text.data() + begin, end - begin), first + i);
              begin = end;
            }
            ++entry;
          }
        });
        for (uint32_t i = records; i-- > 0;) {
          if (scan.block()[std::size_t{i} * record_length] != kDeletedFlag) {
            last_live = first + i;
            break;
          }
        }
      }
      if (!one_by_one) return true;
      for (unsigned c = 0; c < cores; ++c) {
        const KeyCollector& collector = collectors[c];
        const uint32_t from = std::min(records, c * share);
        const uint32_t to = std::min(records, from + share);
        std::size_t k = 0;
        std::uint32_t begin = 0;
        for (uint32_t i = from; i < to; ++i) {
          if (scan.block()[std::size_t{i} * record_length] == kDeletedFlag) continue;
          const uint32_t n = first + i;
          last_live = n;
          for (std::size_t j = 0; j < indices_.size(); ++j) {
            const std::uint32_t end = collector.ends[k++];
            const std::string_view key(collector.text.data() + begin, end - begin);
            begin = end;
            if (at_once[j]) continue;
            if (!indices_[j]->add(key, n)) {
              indices_[j]->close();
              return false;
            }
          }
        }
      }
      return true;
    };
    TableScan::Step step;
    while ((step = scan.next_block()) == TableScan::Step::kRecord) {
      if (!(parallel ? collect_everywhere() : collect_here())) return false;
      if (!progress.step(scan.block_first() + scan.block_count() - 1)) return false;
    }
    if (step == TableScan::Step::kReadFailed) return report(1, "Problem reading record");
    progress.step(count);
  }
  // The buffer and the current record end on the last live record.
  if (last_live != 0) table_->read_record(*record_buffer_, last_live);
  return true;
}

}  // namespace tally
