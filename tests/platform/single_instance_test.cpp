/*
 * Checks a claim keyed by a class name and a title that is visible across processes. Claim returns
 * a holder, and while it lives, IsClaimed and further Claims see the claim as taken. Resetting the
 * holder, killing its process, or exec'ing a program from it must each leave the claim free. SetUp
 * gives every test a new temporary folder as ESL_RUNTIME_DIR and TearDown deletes it. The race
 * test forks contenders that block on one pipe, start together when it closes, and report one byte
 * each through another.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace platform;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/single_instance_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("ESL_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ESL_RUNTIME_DIR");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(SingleInstanceTest, ClaimsAreExclusiveByFoldedClassAndExactTitle) {
  ClaimResult result;
  auto first = SingleInstance::Claim("s_ran", "Title", &result);
  ASSERT_TRUE(first);
  EXPECT_EQ(result, ClaimResult::Claimed);
  // The class matches whatever its case ("S_RAN" finds "s_ran"), while the title must match
  // exactly ("title" does not find "Title").
  EXPECT_TRUE(SingleInstance::IsClaimed("S_RAN", "Title"));
  EXPECT_FALSE(SingleInstance::IsClaimed("s_ran", "title"));
  EXPECT_FALSE(SingleInstance::IsClaimed("other", "Title"));
  // A second Claim fails even from the process that holds the first, and it reports HeldElsewhere.
  EXPECT_FALSE(SingleInstance::Claim("S_Ran", "Title", &result));
  EXPECT_EQ(result, ClaimResult::HeldElsewhere);
  first.reset();
  EXPECT_FALSE(SingleInstance::IsClaimed("s_ran", "Title"));
  EXPECT_TRUE(SingleInstance::Claim("s_ran", "Title", &result));
}

// Several processes released at the same moment: exactly one may win each round.
TEST_F(SingleInstanceTest, SimultaneousStartsHaveExactlyOneWinner) {
  // Each round uses its own title, so a claim left over from an earlier round cannot decide this
  // one.
  constexpr int kRounds = 10;
  constexpr int kContenders = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::string title = "round " + std::to_string(round);
    int start[2], release[2], report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> contenders;
    for (int i = 0; i < kContenders; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each child drops its copies of the write ends, so its read on start ends only when the
        // parent closes the last copy.
        close(start[1]);
        close(release[1]);
        char byte;
        (void)!read(start[0], &byte, 1);  // returns when the parent closes its end
        // Every contender also looks first, as a starting launcher does.
        bool seen = SingleInstance::IsClaimed("s_ran", title);
        ClaimResult result;
        auto claim = SingleInstance::Claim("s_ran", title, &result);
        // '?' marks a failed claim that neither saw the claim nor got HeldElsewhere, and it breaks
        // the expected string.
        char outcome = claim ? 'W' : (seen || result == ClaimResult::HeldElsewhere ? 'L' : '?');
        (void)!write(report[1], &outcome, 1);
        if (claim) (void)!read(release[0], &byte, 1);  // hold until every loser has reported
        // _exit skips atexit handlers, so the forked copy runs none of the test runner's cleanup.
        _exit(0);
      }
      contenders.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    // Closing this write end lets the read loop see end-of-file, rather than block, if a child
    // dies without reporting.
    close(report[1]);
    std::string outcomes;
    char outcome;
    while (outcomes.size() < kContenders && read(report[0], &outcome, 1) == 1) outcomes += outcome;
    close(release[1]);
    for (pid_t pid : contenders) waitpid(pid, nullptr, 0);
    close(release[0]);
    close(report[0]);
    // Once sorted, the outcomes must be three losers and one winner, whatever order they arrived
    // in.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, "LLLW") << "round " << round;
  }
}

TEST_F(SingleInstanceTest, AKilledHolderDoesNotBlockTheNextStart) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto claim = SingleInstance::Claim("s_ran", "title", nullptr);
    char byte = claim ? 'Y' : 'N';
    (void)!write(ready[1], &byte, 1);
    // The holder never resets its claim, so only its death can end it.
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'Y');
  EXPECT_TRUE(SingleInstance::IsClaimed("s_ran", "title"));
  ClaimResult result;
  EXPECT_FALSE(SingleInstance::Claim("s_ran", "title", &result));
  EXPECT_EQ(result, ClaimResult::HeldElsewhere);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_FALSE(SingleInstance::IsClaimed("s_ran", "title"));
  EXPECT_TRUE(SingleInstance::Claim("s_ran", "title", &result));
  EXPECT_EQ(result, ClaimResult::Claimed);
}

TEST_F(SingleInstanceTest, ProgramsStartedByTheHolderDoNotKeepTheClaim) {
  auto claim = SingleInstance::Claim("s_ran", "title", nullptr);
  ASSERT_TRUE(claim);
  // A close-on-exec pipe tells when the program has replaced the forked copy of this process.
  int execed[2];
  // After the parent closes its copy, read returns 0 once exec has closed the child's copy;
  // nothing is ever written to the pipe.
  ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
  pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(execed[1]);
  char byte;
  ASSERT_EQ(read(execed[0], &byte, 1), 0);
  close(execed[0]);
  // The claim is dropped while the exec'd program still runs, so the claim must not be held
  // through anything that program inherited.
  claim.reset();
  EXPECT_FALSE(SingleInstance::IsClaimed("s_ran", "title"));
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
}

}  // namespace
