// Every chooser of the commands says what it chooses: a title of its own and
// a prompt that asks the question (never the toolkit's "Choose item").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/menu.h"
#include "testing/shell_test.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tally::testing::write_file;

// The base supplies the scripted ui, the folder dir and run(), which the test uses without
// declaring them.
class ChooserTextsTest : public tally::testing::ShellTest {};

// Each case queues its answers, runs one command and compares the captions and prompts recorded
// meanwhile, in order, with the expected ones. Every script ends in a cancel, which leaves the
// command at the last chooser under test.
TEST_F(ChooserTextsTest, EveryChooserOfTheCommandsIsTitledAndAsks) {
  // The same record (0009, Zed, 0) as fixed columns and as comma-separated values, for the two
  // import cases to choose.
  write_file(dir.file("in.sdf"), "0009Zed       0\r\n");
  write_file(dir.file("in.csv"), "CUSTNO,NAME,COUNT\r\n0009,Zed,0\r\n");
  struct Chooser {
    std::string caption;
    std::string prompt;
  };
  struct Case {
    const char* name;
    int command;
    std::function<void(tally::testing::ScriptedUi&)> script;
    std::vector<Chooser> shown;
  };
  // Held once because several cases expect it; Select shows it twice, since cancelling the list of
  // records leads back to it.
  const Chooser modify{"Modify records", "Find the record to edit, or choose Current or Delete:"};
  const Chooser import{"Import records", "Add the imported records, or put them in place of the table's?"};
  const Case cases[] = {
      {"Modify records", kModifyRecords, [](auto& ui) { ui.cancel(); }, {modify}},
      {"Select", kModifyRecords, [](auto& ui) { ui.choose("Select").cancel().cancel(); },
       {modify, {"Select a record", "Records by their key in NAME.IDX:"}, modify}},
      {"Change index", kChangeIndex, [](auto& ui) { ui.cancel(); },
       {{"Change index", "Choose the index that orders the records:"}}},
      {"Import SDF", kImportSdf, [this](auto& ui) { ui.file(dir.file("in.sdf")).choose("Overwrite old records").cancel(); },
       {import, {"Overwrite records", "Overwriting replaces every record of the table. Really overwrite?"}}},
      {"Import CSV", kImportCsv,
       [this](auto& ui) {
         // Four answers but three expected choosers: picking the file adds nothing to the captions
         // and prompts compared below.
         ui.file(dir.file("in.csv")).choose("Append new records").choose("Comma (,)").cancel();
       },
       {import, {"Import CSV", "How does the file separate its values?"},
        {"Import CSV", "Which character set is the file's text in?"}}},
      {"Export SQL", kExportSql, [this](auto& ui) { ui.file(dir.file("out.sql")).cancel(); },
       {{"Export SQL", "Which database is the script for?"}}},
      {"Pack table", kPackTable, [](auto& ui) { ui.cancel(); },
       {{"Pack table", "Remove the deleted records from the table for good?"}}},
      {"History", kCalculator, [](auto& ui) { ui.text("1 + 2").history("2").cancel().cancel(); },
       {{"Earlier answers", "Choose an earlier answer to use again:"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one ui, whose lists would otherwise still hold the choosers of the case
    // before.
    ui.captions.clear();
    ui.prompts.clear();
    // The answers must be queued before the command starts, as it asks for them while it runs.
    c.script(ui);
    run(c.command);
    EXPECT_TRUE(ui.done());
    // The ui keeps captions and prompts in two lists, so the expected pairs are split the same
    // way.
    std::vector<std::string> captions, prompts;
    for (const Chooser& shown : c.shown) {
      captions.push_back(shown.caption);
      prompts.push_back(shown.prompt);
    }
    EXPECT_THAT(ui.captions, ElementsAreArray(captions));
    EXPECT_THAT(ui.prompts, ElementsAreArray(prompts));
    tally::testing::clear_messages();
  }
}

}  // namespace
}  // namespace tally
