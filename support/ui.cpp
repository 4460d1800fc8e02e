#include "support/ui.h"

namespace tally {
namespace {
Ui* the_ui = nullptr;
}

Ui* current_ui() { return the_ui; }
void set_current_ui(Ui* ui) { the_ui = ui; }

}  // namespace tally
