// The conversations that change a record through a form: the record editor
// runs on a Ui over the loaded database's record buffer, then the bytes it
// leaves there go through the database's record changes, which need no Ui.
// Also the chooser of the current index. The Database is borrowed for the
// call.
#ifndef TALLY_SHELL_RECORD_FORMS_H_
#define TALLY_SHELL_RECORD_FORMS_H_

namespace tally {

class Database;
class Ui;

// The record forms run the record editor on `ui` over the database's record
// buffer (navigation flag passed on), then write the change through the
// Database's record changes (write_record, append_record). Each answers the
// editor's answer when the change was made or there was nothing to write,
// kEditCancelled when the user cancelled, and kEditFailed when it failed
// (reported where it failed; also when the change was made but not made
// final). The form shows the fields whose calculation the operation applies
// read-only; delete_current and undelete_current head its title with
// kDeleteTitleLead and kUndeleteTitleLead. A form waits for the user
// without the table's lock; before writing, each checks that the record
// on the disk is still the one shown, and asks when another program
// changed it meanwhile.
// REQUIRES for modify_current and delete_current: the current record has
// been read into the record buffer.
//
// modify_current: when any byte of the record changed, applies the modify
// calculations and writes it (write_record); the current index then stands
// on the record again. A calculation that fails leaves the record as stored
// (kEditFailed).
int modify_current(Database& db, Ui& ui, bool navigation);
// Shows the record read-only for the user to confirm; marks it deleted (only
// its flag changes), which removes the entries of its keys, and moves on: to
// the previous live record on "OK+Previous", else to the next; when there is
// none that way, the other way and the answer is kEditOk.
int delete_current(Database& db, Ui& ui, bool navigation);
// Edits a cleared record, from the form's first page, applies the add
// calculations and appends it (append_record); the new record is current. A
// calculation that fails leaves the table as it was (kEditFailed).
int add_record(Database& db, Ui& ui, bool navigation);
// Reads the current record, shows it read-only from the first page for
// the user to confirm, marks it live and writes it (only its flag changes;
// calculations are not applied). A record that is not deleted already has
// its entries: it is left alone, without the editor, and the answer is
// kEditCancelled.
int undelete_current(Database& db, Ui& ui, bool navigation);

// Offers every index file name and "NO INDEX" through `ui`; the chosen
// index is opened and bound if need be and becomes current (an index
// that still cannot be used shows the list again). False when cancelled.
bool change_index(Database& db, Ui& ui);

}  // namespace tally

#endif  // TALLY_SHELL_RECORD_FORMS_H_
