// The Linux runner of the table can fail: each stand-in program below
// misbehaves in one way on purpose (impostor.cc), and a scenario run with it
// must fail, saying why. A runner that passed them would pass a broken
// program too.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_harness.h"

namespace e2e {
namespace {

TEST(Harness, FailsAScenarioThatTheProgramDoesNotFollow) {
  const struct {
    const char* misbehaviour;
    const char* program;
    const char* scenario;
    std::vector<std::string> reasons;  // each in what the failures say
  } kCases[] = {
      {"shows a box whose text lacks its last character",
       QUILLMOOR_IMPOSTOR_WRONG_BOX,
       "not-started-from-host",
       {"what the program showed is not what was expected; it showed:\n" +
        kNotFromHost.substr(0, kNotFromHost.size() - 3) + "\n\n"}},
      {"shows no dialog",
       QUILLMOOR_IMPOSTOR_NO_DIALOG,
       "one-entry",
       {"what the program showed is not what was expected; it showed:\n\n"
        "expected:\nSave As\n",
        "one-entry: usercmd.ini holds other bytes"}},
      {"exits with the wrong code",
       QUILLMOOR_IMPOSTOR_WRONG_EXIT,
       "not-started-from-host",
       {"exit status 0, want 255"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.misbehaviour);
    const TableScenario* scenario = FindScenario(c.scenario);
    ASSERT_NE(scenario, nullptr) << c.scenario;

    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::
              INTERCEPT_ONLY_CURRENT_THREAD,
          &results);
      RunTableScenario(*scenario, c.program);
    }
    std::string said;
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
      if (!results.GetTestPartResult(i).failed()) continue;
      ++failures;
      said += results.GetTestPartResult(i).message();
      said += "\n";
    }
    EXPECT_GT(failures, 0) << "the scenario passed";
    for (const std::string& reason : c.reasons) {
      EXPECT_NE(said.find(reason), std::string::npos)
          << "no \"" << reason << "\" in what the failures said:\n"
          << said;
    }
  }
}

}  // namespace
}  // namespace e2e
