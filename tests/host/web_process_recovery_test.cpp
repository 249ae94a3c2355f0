/*
 * Feeds series of web process ends to a fresh WebProcessRecovery and compares the steps it answers
 * with those expected. The times are passed in, so no test waits for real time to pass. The object
 * remembers earlier ends, so the order within a series matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/shell/main_window.hpp"

namespace veloran {
namespace {

using Step = WebProcessRecovery::Step;
using NewProcess = WebProcessRecovery::NewProcess;
using std::chrono::seconds;

struct End {
  seconds at;  // since the first
  NewProcess new_process = NewProcess::CanStart;
};

TEST(WebProcessRecovery, ReloadsUntilThreeEndsFallWithinThirtySecondsOrNoProcessCanStartThenStays) {
  struct Case {
    const char* name;
    std::vector<End> ends;
    std::vector<Step> steps;
  };
  const End cannot_start{seconds(0), NewProcess::CannotStart};
  // The window is open at its end: a third end at 29 seconds gives up, one at 30 still reloads. It
  // also slides, as the end at 46 counts from 15, 31 seconds before. GiveUp and CannotStart are
  // each answered once; whatever follows gets Stay, however late it comes.
  const std::vector<Case> cases = {
      {"one end", {{seconds(0)}}, {Step::Reload}},
      {"three quick ends", {{seconds(0)}, {seconds(1)}, {seconds(2)}}, {Step::Reload, Step::Reload, Step::GiveUp}},
      {"the third just inside",
       {{seconds(0)}, {seconds(15)}, {seconds(29)}},
       {Step::Reload, Step::Reload, Step::GiveUp}},
      {"the third just outside",
       {{seconds(0)}, {seconds(15)}, {seconds(30)}, {seconds(46)}},
       {Step::Reload, Step::Reload, Step::Reload, Step::Reload}},
      {"spread out for long",
       {{seconds(0)}, {seconds(20)}, {seconds(40)}, {seconds(60)}, {seconds(80)}},
       {Step::Reload, Step::Reload, Step::Reload, Step::Reload, Step::Reload}},
      {"after giving up",
       {{seconds(0)}, {seconds(1)}, {seconds(2)}, {seconds(100)}, {seconds(200)}},
       {Step::Reload, Step::Reload, Step::GiveUp, Step::Stay, Step::Stay}},
      {"no new process can start", {cannot_start, {seconds(100)}}, {Step::CannotStart, Step::Stay}},
      {"none can start at the third quick end",
       {{seconds(0)}, {seconds(1)}, {seconds(2), NewProcess::CannotStart}},
       {Step::Reload, Step::Reload, Step::CannotStart}},
      {"none can start after giving up",
       {{seconds(0)}, {seconds(1)}, {seconds(2)}, {seconds(3), NewProcess::CannotStart}},
       {Step::Reload, Step::Reload, Step::GiveUp, Step::Stay}},
  };
  // An arbitrary origin, since only the distances between ends matter.
  const auto start = WebProcessRecovery::Clock::time_point();
  for (const Case& c : cases) {
    WebProcessRecovery recovery;
    std::vector<Step> steps;
    for (const End& end : c.ends) steps.push_back(recovery.on_end(start + end.at, end.new_process));
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

}  // namespace
}  // namespace veloran
