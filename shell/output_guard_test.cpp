// No command writes over a file in use, on the example database: the
// loaded definition, the table, its index files, the report or criterion
// file the command reads. One wording, the files byte for byte; and every
// input is checked before an output is opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "shell/menu.h"
#include "support/error_sink.h"
#include "testing/example_shell_test.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::write_file;

class OutputGuardTest : public tally::testing::ExampleShellTest {};

TEST_F(OutputGuardTest, EveryOutputCommandRefusesEveryFileInUse) {
  const std::vector<std::string> files = {"clients.hdc", "clients.dbf", "custno.idc", "name.idc", "listing.rep",
                                          "large_balance.sel"};
  std::map<std::string, std::string> before;
  for (const std::string& name : files) before[name] = read_file(dir.file(name));
  struct Command {
    const char* name;
    int id;
    // Scripts the dialogs before the output's chooser.
    std::function<void(testing::ScriptedUi&)> before_output;
    bool asks_criterion_after;  // The exports ask for a criterion after it.
    const char* purpose;        // How the refusal names the writing.
  };
  const std::string report = dir.file("listing.rep");
  const std::string criterion = dir.file("large_balance.sel");
  const Command report_all{"all records", kReportAllRecords, [&](auto& ui) { ui.file(report); }, false,
                            "write the report to"};
  const Command report_from_file{"criterion from file", kReportCriterionFromFile,
                                 [&](auto& ui) { ui.file(report).file(criterion); }, false,
                                 "write the report to"};
  const Command csv{"export CSV", kExportCsv, [](auto&) {}, true, "export to"};
  const Command sdf{"export SDF", kExportSdf, [](auto&) {}, true, "export to"};
  const Command dbf{"export DBF", kExportDbf, [](auto&) {}, true, "export to"};
  const Command header{"header from DBF", kHeaderFromDbf, [&](auto& ui) { ui.file(dir.file("clients.dbf")); }, false,
                        "write the header to"};
  struct Case {
    const Command& command;
    const char* target;
    const char* what;
    const char* shown;  // The protected file as the message names it.
  } cases[] = {
      {report_all, "clients.hdc", "definition file", ""},
      {report_all, "clients.dbf", "table", "clients.dbf"},
      {report_all, "custno.idc", "index file", "custno.idc"},
      {report_all, "name.idc", "index file", "name.idc"},
      {report_all, "listing.rep", "report file", ""},
      {report_from_file, "large_balance.sel", "criterion file", ""},
      {csv, "clients.hdc", "definition file", ""},
      {csv, "name.idc", "index file", "name.idc"},
      {sdf, "clients.dbf", "table", "clients.dbf"},
      {sdf, "clients.hdc", "definition file", ""},
      {dbf, "custno.idc", "index file", "custno.idc"},
      {dbf, "clients.hdc", "definition file", ""},
      {header, "clients.hdc", "definition file", ""},
      {header, "clients.dbf", "table", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command.name) + " over " + c.target);
    tally::testing::clear_messages();
    const std::string target = dir.file(c.target);
    c.command.before_output(ui);
    ui.file(target);
    if (c.command.asks_criterion_after) ui.text("");
    run(c.command.id);
    ASSERT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
    const std::string prefix =
        std::string("Cannot ") + c.command.purpose + " " + target + ": that file is the " + c.what + " ";
    EXPECT_EQ(message_texts()[0].substr(0, prefix.size()), prefix) << message_texts()[0];
    if (*c.shown != '\0') EXPECT_EQ(message_texts()[0], prefix + c.shown);
    EXPECT_THAT(ui.status, ::testing::Not(::testing::HasSubstr("..OK")));
    for (const std::string& name : files) EXPECT_EQ(read_file(dir.file(name)), before[name]) << name;
  }
}

// A criterion or report that does not parse is said once and leaves an
// existing output byte for byte; no "..OK" follows.
TEST_F(OutputGuardTest, InputErrorsLeaveAnExistingOutputAsItWas) {
  const std::string output = dir.file("out.txt");
  const std::string old = "kept\r\n";
  write_file(dir.file("bad.rep"), ":COVER\n\"a\"\n.ELSE\n");
  struct Case {
    const char* name;
    int id;
    const char* report;
    const char* criterion;  // Typed, for the commands that ask.
  } cases[] = {
      {"report criterion", kReportInputCriterion, "listing.rep", "BALANCE > 1000 AND"},
      {"report file", kReportAllRecords, "bad.rep", nullptr},
      {"CSV export criterion", kExportCsv, nullptr, "BALANCE >"},
      {"SDF export criterion", kExportSdf, nullptr, "(BALANCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tally::testing::clear_messages();
    write_file(output, old);
    if (c.report != nullptr) {
      ui.file(dir.file(c.report));
      if (c.criterion != nullptr) ui.text(c.criterion);
      ui.file(output);
    } else {
      ui.file(output).text(c.criterion);
    }
    run(c.id);
    EXPECT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
    EXPECT_EQ(read_file(output), old);
    EXPECT_THAT(ui.status, ::testing::Not(::testing::HasSubstr("..OK")));
  }
}

}  // namespace
}  // namespace tally
