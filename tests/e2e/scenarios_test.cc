// Every scenario of the table scenarios.md, run with the Linux program: the
// same table that tests/e2e/run-scenario.sh runs with the Windows programs.
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_harness.h"

namespace e2e {
namespace {

// A row that cannot be read would silently not run.
TEST(ScenarioTable, IsReadWhole) {
  const ScenarioTable& table = Table();
  EXPECT_TRUE(table.errors.empty()) << ::testing::PrintToString(table.errors);
  EXPECT_EQ(table.boxes.size(), 5u);
  EXPECT_FALSE(table.scenarios.empty());
}

class Program : public testing::TestWithParam<TableScenario> {};

TEST_P(Program, RunsAsTheTableSays) {
  RunTableScenario(GetParam(), QUILLMOOR_PROGRAM);
}

INSTANTIATE_TEST_SUITE_P(Scenario, Program,
                         testing::ValuesIn(Table().scenarios),
                         [](const testing::TestParamInfo<TableScenario>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace e2e
