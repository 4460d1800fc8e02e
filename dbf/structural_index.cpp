#include "dbf/structural_index.h"

#include "dbf/table.h"
#include "dbf/table_path.h"

namespace tally {

std::string find_structural_index(std::string_view table_path, const Table& table) {
  // Header byte 28 is reserved byte 16.
  if ((table.reserved()[16] & 0x01) == 0) return {};
  return find_file_beside(table_path, {".cdx", ".mdx"});
}

}  // namespace tally
