/*
 * Turns the keys of an index into a list the user picks from, and leaves the index standing on the
 * picked entry. select_record checks that there is a table and a matching current index, then
 * calls select_by_key, which lists a short index whole or hands a longer one to select_in_windows.
 * That function loops: it labels a window, asks, then moves the window or returns the record. Both
 * paths label through key_label, which gives the table its current record back. A returned record
 * of 0 means that nothing was chosen.
 */
#include "shell/key_chooser.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "dbf/field_codec.h"
#include "dbf/memo_file.h"
#include "support/error_sink.h"
#include "support/ui.h"

namespace tally {
namespace {

// The labels of `keys`, whose records are `records`, when a table is given.
void label_keys(Table* table, const Codepage* page, const std::vector<std::string>& keys,
                const std::vector<uint32_t>& records, KeyWindow& shown) {
  // `keys` may be the vector inside `shown` itself, as both callers pass it, so this function
  // changes the labels alone. They are cleared first so that an early return leaves no labels of
  // an earlier window beside new keys.
  shown.labels.clear();
  if (table == nullptr || records.size() != keys.size()) return;
  // One buffer for every record read; without it (reported) the keys show
  // alone.
  RecordBuffer buffer(*table);
  if (buffer.size() == 0 && table->record_length() > 1) return;
  shown.labels.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) shown.labels.push_back(key_label(*table, buffer, keys[k], records[k], page));
}

std::string prompt_for(const IndexFile& index) {
  return format(kSelectPrompt, std::filesystem::path(index.file_name()).filename().string().c_str());
}

// select_by_key on an index longer than `window`.
uint32_t select_in_windows(IndexFile& index, Ui& ui, std::size_t window, Table* table, const Codepage* page) {
  KeyWindow shown;
  shown.prompt = prompt_for(index);
  IndexFile::WindowPlaces places;
  if (!index.stand_for_window() || !index.fill_window(window / 2, window, shown, places)) return 0;
  for (;;) {
    label_keys(table, page, shown.keys, places.records, shown);
    const KeyChoice choice = ui.choose_key(kSelectCaption, shown);
    switch (choice.kind) {
      case KeyChoice::Kind::kChoose:
        // Equal keys can't be told apart by their text, so the entry is found through `places`,
        // which must come from the same fill_window call as `shown`.
        if (!index.stand_on_shown(shown, places, choice.index)) return 0;
        return index.entry_record();
      case KeyChoice::Kind::kEarlier:
        if (!index.stand_on_shown(shown, places, 0) || !index.fill_window(window, window, shown, places)) return 0;
        break;
      case KeyChoice::Kind::kLater:
        // Asking for no entries before the last one shown repeats it as the first of the next
        // window.
        if (!index.stand_on_shown(shown, places, shown.keys.size() - 1) ||
            !index.fill_window(0, window, shown, places))
          return 0;
        break;
      case KeyChoice::Kind::kPrefix: {
        // Past every key, the window is the last one, full.
        const int at = index.stand_at_prefix(choice.prefix);
        if (at < 0 || !index.fill_window(at == 1 ? window - 1 : window / 2, window, shown, places)) return 0;
        break;
      }
      default:
        return 0;
    }
  }
}

}  // namespace

std::string key_label(Table& table, RecordBuffer& buffer, std::string_view key, uint32_t record,
                      const Codepage* page) {
  // For a key of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the label
  // starts out empty.
  std::string label(key.substr(0, key.find_last_not_of(' ') + 1));
  label += kKeyLabelGap;
  label += format("#%u", unsigned{record});
  const uint32_t keep = table.current();
  // The range is tested first, so record 0 or a number past the table is not read and gets the
  // short label.
  const bool read = record >= 1 && record <= table.record_count() && table.read_record(buffer, record);
  table.goto_record(keep);
  if (read) {
    const RecordCodec codec(table);
    std::string field;
    for (int i = 0; i < codec.field_count() && label.size() < kKeyLabelLimit; ++i) {
      if (codec.slot(i).system || is_memo_field(table.field(i)) || !codec.stores_text(i)) continue;
      field.clear();
      codec.append_shown(i, buffer.data(), buffer.size(), field);
      const std::size_t end = field.find_last_not_of(' ');
      const std::size_t start = field.find_first_not_of(' ');
      if (end == std::string::npos) continue;
      label += kKeyLabelGap;
      label.append(field, start, end + 1 - start);
    }
  }
  // With 199 one-byte characters and then a two-byte one, the page cuts at 199; without a page the
  // cut at 200 splits the last character.
  if (label.size() > kKeyLabelLimit) label.resize(page != nullptr ? page->fit(label, kKeyLabelLimit) : kKeyLabelLimit);
  return label;
}

uint32_t select_by_key(IndexFile& index, Ui& ui, std::size_t window, Table* table, const Codepage* page) {
  // A window of 0 turns paging off and lists the index whole, whatever its length.
  if (window > 0 && index.live_count() > window) return select_in_windows(index, ui, window, table, page);
  KeyWindow shown;
  std::vector<uint32_t> records;
  index.collect_keys(shown.keys, table != nullptr ? &records : nullptr);
  const std::vector<std::string>& keys = shown.keys;
  if (keys.empty()) return 0;
  label_keys(table, page, keys, records, shown);
  const int k = ui.choose(kSelectCaption, prompt_for(index), shown.labels.empty() ? keys : shown.labels);
  // Answers count from 1. Testing k < 1 first keeps a negative answer from becoming a huge number
  // in the cast.
  if (k < 1 || static_cast<std::size_t>(k) > keys.size()) return 0;
  return index.stand_on_entry(static_cast<std::size_t>(k));
}

bool select_record(Database& db, Ui& ui) {
  if (db.table() == nullptr || db.current_index() == nullptr) return false;
  // An index another program's change left behind offers no keys.
  if (!db.current_index_matches()) return false;
  const uint32_t record = select_by_key(*db.current_index(), ui, kSelectListLimit, db.table(), &db.codepage());
  return record != 0 && db.table()->goto_record(record);
}

}  // namespace tally
