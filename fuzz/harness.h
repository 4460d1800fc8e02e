// What the fuzzing harnesses share (fuzz/README.md): each harness is one
// libFuzzer entry point, LLVMFuzzerTestOneInput, over one parser of the
// files a user hands the program. The parsers read files, so the input is
// written to a file of the harness's own first; messages are discarded (the
// error sink is out of fatal mode, as in the programs), since a message is
// a parser's proper answer to a bad file and only a crash, a hang or a
// memory error is a finding.
#ifndef TALLY_FUZZ_HARNESS_H_
#define TALLY_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tally {

class Database;

namespace fuzz {

// The folder of this process's files, made on first use.
const std::string& scratch_folder();

// Writes the input to a file in the scratch folder named `name` and answers
// its path. Sets up the error sink on first use.
std::string input_file(const std::string& name, const uint8_t* data, std::size_t size);

// A loaded database in the scratch folder, made on first use: a table of a
// few records (CODE C6, NAME C12, QTY N4) with one index on [CODE].
Database& fixture_database();

}  // namespace fuzz
}  // namespace tally

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

#endif  // TALLY_FUZZ_HARNESS_H_
