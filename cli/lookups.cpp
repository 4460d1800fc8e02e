// The lookup functions (LU_DBF, LU_IDC, LU_KEY, LU_FIELD) belong to every
// expression that tally parses, whichever command parses it.
#include "index/lookup.h"

namespace tally::cli {

namespace {

[[maybe_unused]] const bool lookup_functions_installed = (install_lookup_functions(), true);

}  // namespace

}  // namespace tally::cli
