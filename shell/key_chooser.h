// The "Select" chooser: the keys of an index offered through the Ui, the
// chosen entry made the one the index stands on. The index (index/) only
// steps and reads; the dialogs are run here.
#ifndef TALLY_SHELL_KEY_CHOOSER_H_
#define TALLY_SHELL_KEY_CHOOSER_H_

#include <cstddef>
#include <cstdint>

namespace tally {

class Database;
class IndexFile;
class Ui;

// The most keys the "Select" chooser lists at once; an index of at most so
// many live entries is listed whole.
inline constexpr std::size_t kSelectListLimit = 1000;

// An index of at most `window` live entries: offers the key of every live
// entry, in key order with duplicates, through ui.choose ("Choose item");
// on choice k positions the index on the k-th entry and answers its record.
// A longer index: offers `window` keys at a time through ui.choose_key,
// first those around the entry the index stands on (or from the first),
// then earlier or later ones, or those from the first key at or after a
// typed prefix, as the user asks; on a choice positions the index on that
// entry and answers its record. 0 on cancel, for an empty index (no
// dialog) or on failure (reported by the index). Running out of memory
// while collecting reports code 12 and offers what was collected.
uint32_t select_by_key(IndexFile& index, Ui& ui, std::size_t window = kSelectListLimit);

// Lets the user pick a key of the database's current index through `ui`;
// the chosen record becomes current. False when cancelled or without an
// index.
bool select_record(Database& db, Ui& ui);

}  // namespace tally

#endif  // TALLY_SHELL_KEY_CHOOSER_H_
