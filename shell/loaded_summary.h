// What the main window shows of the loaded definition: its title names the
// definition, and the status bar the table, its record count (and deleted
// count), the current index and the current record. Made after every
// command from the command frame's state; no widgets.
#ifndef TALLY_SHELL_LOADED_SUMMARY_H_
#define TALLY_SHELL_LOADED_SUMMARY_H_

#include <string>

namespace tally {

class CommandFrame;

struct LoadedSummary {
  std::string title;    // "Tallywin v1.6e - clients.hdc"; the bare title without a definition
  std::string table;    // "clients.dbf"; "No header loaded" without a definition
  std::string records;  // "12 records (1 deleted)", "1 record"; empty without one
  std::string index;    // "Index custno.idc", "No index"; empty without one
  std::string record;   // "Record 3 of 12"; "No current record"; empty without one
};

// Tables with at most this many bytes of records are scanned for their
// deleted count when no usable index gives it (an index's live count is
// the number of live records); larger ones show the record count alone.
inline constexpr unsigned long long kDeletedScanLimitBytes = 64ull << 20;

LoadedSummary summarise(const CommandFrame& frame);

}  // namespace tally

#endif  // TALLY_SHELL_LOADED_SUMMARY_H_
