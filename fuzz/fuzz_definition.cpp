// Definition file (.hdc): both sections read as a load reads them.
#include "db/definition.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tally;
  const std::string path = fuzz::input_file("definition.hdc", data, size);
  Definition definition;
  read_definition(path, definition);
  return 0;
}
