// The record editor's page as a modal wx dialog: the widgets for one
// EditorPage (support/editor_page.h).
//
// The dialog stands where the page says, under the page's title, with the
// page's buttons on the first line and its prompts and entry boxes at the
// pixel positions the record editor placed them on. Prompts and buttons
// use the page's 11-point fixed-pitch font. Lines are as high as their
// tallest widget, so the toolkit's entry boxes never overlap; the dialog
// grows when its widgets need more room than the page's size gives them.
//
// The focus starts in the first entry box; Tab walks the buttons and then
// the entry boxes in the order they stand. Escape is "Cancel"; Alt and the
// underlined letter press a button; PageDown and PageUp press the button
// EditorPage::page_key_button names. The close box is "Cancel".
#ifndef TALLY_GUI_PAGE_DIALOG_H_
#define TALLY_GUI_PAGE_DIALOG_H_

class wxWindow;

namespace tally {
class EditorPage;
}

namespace tally::wx {

// Shows `page` modally over `parent` (may be null) until one of its buttons
// is pressed, writes every entry box's text back into its item (an entry
// the user left unchanged gives back exactly the bytes it was loaded with)
// and answers the pressed button's PageButton number.
int run_page_dialog(wxWindow* parent, EditorPage& page);

}  // namespace tally::wx

#endif  // TALLY_GUI_PAGE_DIALOG_H_
