#include "shell/key_chooser.h"

#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "support/ui.h"

namespace tally {
namespace {

// The chooser's caption: the stock single-choice dialog's, with no message
// above the list.
constexpr std::string_view kChooseCaption = "Choose item";

// select_by_key on an index longer than `window`.
uint32_t select_in_windows(IndexFile& index, Ui& ui, std::size_t window) {
  KeyWindow shown;
  IndexFile::WindowPlaces places;
  if (!index.stand_for_window() || !index.fill_window(window / 2, window, shown, places)) return 0;
  for (;;) {
    const KeyChoice choice = ui.choose_key(kChooseCaption, shown);
    switch (choice.kind) {
      case KeyChoice::Kind::kChoose:
        if (!index.stand_on_shown(shown, places, choice.index)) return 0;
        return index.entry_record();
      case KeyChoice::Kind::kEarlier:
        if (!index.stand_on_shown(shown, places, 0) || !index.fill_window(window, window, shown, places)) return 0;
        break;
      case KeyChoice::Kind::kLater:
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

uint32_t select_by_key(IndexFile& index, Ui& ui, std::size_t window) {
  if (window > 0 && index.live_count() > window) return select_in_windows(index, ui, window);
  std::vector<std::string> keys;
  index.collect_keys(keys);
  if (keys.empty()) return 0;
  const int k = ui.choose(kChooseCaption, "", keys);
  if (k < 1 || static_cast<std::size_t>(k) > keys.size()) return 0;
  return index.stand_on_entry(static_cast<std::size_t>(k));
}

bool select_record(Database& db, Ui& ui) {
  if (db.table() == nullptr || db.current_index() == nullptr) return false;
  // An index another program's change left behind offers no keys.
  if (!db.current_index_matches()) return false;
  const uint32_t record = select_by_key(*db.current_index(), ui);
  return record != 0 && db.table()->goto_record(record);
}

}  // namespace tally
