// The "Select" chooser: the keys of an index offered through the Ui, the
// chosen entry made the one the index stands on. The index (index/) only
// steps and reads; the dialogs are run here.
#ifndef TALLY_SHELL_KEY_CHOOSER_H_
#define TALLY_SHELL_KEY_CHOOSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tally {

class Codepage;
class Database;
class IndexFile;
class RecordBuffer;
class Table;
class Ui;

// The most keys the "Select" chooser lists at once; an index of at most so
// many live entries is listed whole.
inline constexpr std::size_t kSelectListLimit = 1000;
// The chooser's title; its prompt names the index's file ("Records by
// their key in name.idc:").
inline constexpr std::string_view kSelectCaption = "Select a record";
inline constexpr const char* kSelectPrompt = "Records by their key in %s:";
// A listed key with its record: the key, its record's number and the
// record's fields as the form shows them (memos left out), so that equal
// keys can be told apart; cut to kKeyLabelLimit bytes.
inline constexpr std::size_t kKeyLabelLimit = 200;
inline constexpr std::string_view kKeyLabelGap = "   ";

// An index of at most `window` live entries: offers the key of every live
// entry, in key order with duplicates, through ui.choose (kSelectCaption,
// with the prompt naming the index), each shown as key_label of `table`'s
// record when a table is given;
// on choice k positions the index on the k-th entry and answers its record.
// A longer index: offers `window` keys at a time through ui.choose_key,
// first those around the entry the index stands on (or from the first),
// then earlier or later ones, or those from the first key at or after a
// typed prefix, as the user asks; on a choice positions the index on that
// entry and answers its record. 0 on cancel, for an empty index (no
// dialog) or on failure (reported by the index). Running out of memory
// while collecting reports code 12 and offers what was collected.
uint32_t select_by_key(IndexFile& index, Ui& ui, std::size_t window = kSelectListLimit, Table* table = nullptr,
                       const Codepage* page = nullptr);

// "KEY   #n   field   field ...": the key (trailing blanks cut), record
// n's number and the shown text of its fields (blanks around them cut,
// memo and binary fields left out), at most kKeyLabelLimit bytes; read
// through `buffer`, a record buffer of `table`. A record that cannot be
// read gives the key and number alone. The table's current record is kept.
// `page`, the table's, keeps the cut off a character's middle (UTF-8,
// double-byte pages); without it the cut is at the byte.
std::string key_label(Table& table, RecordBuffer& buffer, std::string_view key, uint32_t record,
                      const Codepage* page = nullptr);

// Lets the user pick a key of the database's current index through `ui`;
// the chosen record becomes current. False when cancelled or without an
// index.
bool select_record(Database& db, Ui& ui);

}  // namespace tally

#endif  // TALLY_SHELL_KEY_CHOOSER_H_
