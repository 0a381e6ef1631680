// Programs that fault on purpose, each under the reporter answering from a script: how each
// answer ends the program, and the log it saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_encoding.h"

// The test process's own environment, which RunChild copies and edits into the child's envp
// instead of letting the child inherit it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Outcome of one child run: how it ended, plus the text the child wrote to stdout and stderr and
// the text left in script.shown.
struct ChildRun {
  int exitCode = -1;  // -1 when ended by a signal
  // Stays 0 when the child exited normally; holds the terminating signal number otherwise.
  int signal = 0;
  std::string out, err, shown;
};

// Reads the whole file in binary mode, so CR LF endings reach the caller unchanged; a missing file
// gives empty text because nothing is inserted from the unopened buffer.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matches, including overlapping ones, because each search resumes one byte past the
// previous match start: Count("aaa", "aa") is 2.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Each test gets its own fresh temporary folder for the script, the child's output, the state
// folder and saved logs; TearDown deletes all of it.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/fault_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the child with the script's lines (one per report) and the environment changes
  // ("NAME=value" sets, "NAME" removes).
  ChildRun RunChild(const std::string& kind, const std::string& script,
                    const std::vector<std::string>& changes = {}) {
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before the child starts.
    std::ofstream(folder_ / "script") << script;
    // Removed so a run whose reporter shows nothing reads as empty, not as the previous run's
    // text.
    fs::remove(folder_ / "script.shown");
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      // A starts-with test (rfind at 0) drops inherited DISPLAY, every ESL_EXCEPTION* variable and
      // XDG_STATE_HOME, so only the settings below decide how the child reports.
      if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("ESL_EXCEPTION", 0) == 0 ||
          text.rfind("XDG_STATE_HOME=", 0) == 0) {
        continue;
      }
      environment.push_back(text);
    }
    // Defaults come first and the test's changes last, so a change replaces a default:
    // "ESL_EXCEPTION_REPORT=0" erases "ESL_EXCEPTION_REPORT=1", and a bare
    // "ESL_EXCEPTION_REPORT_SCRIPT" leaves no script variable at all.
    std::vector<std::string> settings = {
        "ESL_EXCEPTION_REPORT=1",
        std::string("ESL_EXCEPTION_REPORTER=") + ESL_BINARY_DIR + "/launcher/exception_reporter",
        "ESL_EXCEPTION_REPORT_SCRIPT=" + (folder_ / "script").string(),
        "XDG_STATE_HOME=" + (folder_ / "state").string(),
        // The child ends by signals on purpose; the sanitizer's own report would get in the way.
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks="
        "0"};
    settings.insert(settings.end(), changes.begin(), changes.end());
    for (const std::string& change : settings) {
      // For a bare name find returns npos, so substr keeps the whole text.
      const std::string name = change.substr(0, change.find('='));
      // Matching "name=" rather than just the name keeps "ESL_EXCEPTION_REPORT" from also erasing
      // "ESL_EXCEPTION_REPORTER=...".
      std::erase_if(environment,
                    [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
      // Only entries with '=' are added back; a bare name therefore only removes.
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<char*> envp;
    // envp points into the strings held by environment, which must not change again before
    // posix_spawn.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string program = std::string(ESL_BINARY_DIR) + "/tests/fault_child";
    // argv[1] is the fault kind that fault_child looks up; the const_cast is needed because
    // posix_spawn takes non-const pointers.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(kind.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (folder_ / "out").string(), err = (folder_ / "err").string();
    // The child's stdout and stderr go to files truncated on every run, so each run reads only its
    // own output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // posix_spawn returns an error number rather than setting errno.
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      // The caller still gets a run, with exitCode -1 and signal 0, so its own expectations fail
      // too.
      return run;
    }
    int status = 0;
    // Polls every 10 ms; a child still running after 60 seconds is killed and reported as hung.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        // Waiting again after SIGKILL collects the killed child, so its status reflects the kill.
        waitpid(child, &status, 0);
        ADD_FAILURE() << kind << " hung";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only one of the two fields is set; the other keeps its default.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    run.shown = ReadText(folder_ / "script.shown");
    return run;
  }

  fs::path folder_;
};

TEST_F(FaultTest, EachFaultIsReportedAndEachAnswerEndsItsOwnWay) {
  // Exit code expected when the answer is "cancel".
  const int kQuit = 255;
  // reports is how many "\n=====\n" separators the shown text must contain; shownText must appear
  // somewhere in it.
  const struct {
    const char* kind;
    const char* script;
    int exitCode;  // -1: ended by `signal`
    int signal;
    int reports;
    const char* shownText;
  } rows[] = {
      {"null_write", "cancel\n", kQuit, 0, 1, "ページアクセス例外"},
      {"null_write", "no\ncancel\n", kQuit, 0, 2, "ページアクセス例外"},  // retried, faults again
      {"null_write", "yes -\n", -1, SIGSEGV, 1, "ページアクセス例外"},    // save dialog cancelled
      {"misaligned", "cancel\n", kQuit, 0, 1, "アライメント例外"},
      {"divide", "cancel\n", kQuit, 0, 1, "    ゼロ除算例外\n"},
      {"divide", "cancel\n", kQuit, 0, 1, "CS:RIP = 0033:"},
      {"float_divide", "cancel\n", kQuit, 0, 1, "FPU ゼロ除算例外"},
      {"ud2", "cancel\n", kQuit, 0, 1, "無効命令例外"},
      {"recursion", "cancel\n", kQuit, 0, 1, "スタックオーバーフロー例外"},
      {"thread", "cancel\n", kQuit, 0, 1, "ページアクセス例外"},
      {"in_page", "cancel\n", kQuit, 0, 1, "    ページ例外\n"},  // after 16 silent retries
      {"int3", "yes\n", 0, 0, 1, "ブレークポイント例外が "},
      {"int3", "no\n", -1, SIGTRAP, 1, "処理を続行しますか？"},
      {"raise", "no\n", 0, 0, 1, "ページアクセス例外"},  // a sent signal resumes past raise()
      {"single_step", "cancel\n", 0, 0, 0, ""},          // the trap flag is cleared silently
  };
  for (const auto& row : rows) {
    // Names the kind and the script, so a failure shows which row it came from.
    SCOPED_TRACE(std::string(row.kind) + " answered " + row.script);
    const ChildRun run = RunChild(row.kind, row.script);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_EQ(run.signal, row.signal) << run.err;
    // "continued" is printed only when execution went on past the fault, which the table pairs
    // with exit code 0.
    EXPECT_EQ(run.out, row.exitCode == 0 ? "started\ncontinued\n" : "started\n");
    // Counts the reports shown: "no\ncancel\n" on null_write retries once and expects 2.
    EXPECT_EQ(Count(run.shown, "\n=====\n"), row.reports) << run.shown;
    EXPECT_NE(run.shown.find(row.shownText), std::string::npos) << run.shown;
  }
}

TEST_F(FaultTest, SavedLogFollowsTheFormatAndTheAnswerAfterItHolds) {
  const fs::path log = folder_ / "saved.log";
  // The script line answers save to the given path, then "no" to continuing, so the child still
  // ends by SIGSEGV.
  ChildRun run = RunChild("null_write", "yes " + log.string() + " no\n");
  EXPECT_EQ(run.signal, SIGSEGV) << run.err;
  EXPECT_NE(run.shown.find("ログファイルを保存しました。\n処理を続行しますか？"),
            std::string::npos);
  const std::string text = ReadText(log);
  // The two counts are equal only if no line ends in a bare LF.
  EXPECT_EQ(Count(text, "\n"), Count(text, "\r\n")) << "every line ends in CR LF";
  // The log is Shift JIS, so it is converted before searching for the Japanese headings.
  const std::string utf8 = platform::ShiftJisToUtf8(text);
  // rfind at 0 checks that the log begins with the module line naming the child's own path.
  EXPECT_EQ(utf8.rfind("モジュール：" + std::string(ESL_BINARY_DIR) + "/tests/fault_child\r\n", 0),
            0u);
  EXPECT_NE(utf8.find("例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"),
            std::string::npos);
  const std::size_t code = utf8.find("コードダンプ；\r\n");
  const std::size_t stack = utf8.find("スタックダンプ；\r\n");
  ASSERT_NE(code, std::string::npos);
  ASSERT_NE(stack, std::string::npos);
  // Only the text between the code dump heading and the stack dump heading is counted.
  EXPECT_EQ(Count(utf8.substr(code, stack - code), "H : "), 32)
      << "31 addressed lines and RIP+0000H";
  EXPECT_EQ(Count(utf8.substr(code, stack - code), "\r\nRIP+0000H : "), 1);
  EXPECT_NE(utf8.find("\r\nRSP+0000H : "), std::string::npos);
  // No file whose path contains "saved.log." may remain in the folder after the child ends.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().string().find("saved.log."), std::string::npos) << "temporary left";
  }

  // A sent signal answered "save and continue" goes on after the log is written.
  const fs::path second = folder_ / "second.log";
  // Same folder as the first run; this time "yes" to continuing follows the save.
  run = RunChild("raise", "yes " + second.string() + " yes\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "started\ncontinued\n");
  EXPECT_TRUE(fs::exists(folder_ / "second.log"));
}

TEST_F(FaultTest, WithoutAnyoneToAskTheLogGoesToTheStateFolder) {
  // Logs of earlier faults in the same seconds stay as they are.
  const fs::path state = folder_ / "state" / "fault_child";
  fs::create_directories(state);
  std::vector<fs::path> earlier;
  // Pre-creates a log named for this second and each of the next 29, so a log named by the fault's
  // time collides with one of them and must not overwrite it.
  for (int second = 0; second < 30; ++second) {
    const std::time_t when = std::time(nullptr) + second;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&when));
    earlier.push_back(state / ("error-" + std::string(stamp) + ".log"));
    std::ofstream(earlier.back()) << "earlier";
  }
  // The bare name removes the script variable, so the reporter has no script to answer from.
  ChildRun run = RunChild("null_write", "", {"ESL_EXCEPTION_REPORT_SCRIPT"});
  EXPECT_EQ(run.signal, SIGSEGV) << run.err;
  for (const fs::path& kept : earlier) EXPECT_EQ(ReadText(kept), "earlier") << kept;
  fs::path log;
  for (const auto& entry : fs::directory_iterator(state)) {
    // The new log is the one entry not in earlier; if there were several, the last one listed
    // wins.
    if (std::find(earlier.begin(), earlier.end(), entry.path()) == earlier.end())
      log = entry.path();
  }
  ASSERT_FALSE(log.empty()) << run.err;
  EXPECT_EQ(log.extension(), ".log");
  // The child's stderr must name the path it saved to.
  EXPECT_NE(run.err.find(log.string()), std::string::npos) << run.err;
  EXPECT_NE(ReadText(log).find("C0000005H"), std::string::npos);
}

TEST_F(FaultTest, TurnedOffOrWithoutReporterTheDefaultHandlingRuns) {
  ChildRun run = RunChild("null_write", "cancel\n", {"ESL_EXCEPTION_REPORT=0"});
  EXPECT_EQ(run.signal, SIGSEGV);
  // Empty because RunChild removed script.shown beforehand and no reporter wrote it.
  EXPECT_EQ(run.shown, "");

  run = RunChild("divide", "cancel\n", {"ESL_EXCEPTION_REPORTER=/nonexistent/reporter"});
  EXPECT_EQ(run.signal, SIGFPE);
  // With the reporter missing, the default handling runs (SIGFPE here), and stderr carries this
  // message.
  EXPECT_NE(run.err.find("no answer from the reporter"), std::string::npos) << run.err;
}

TEST_F(FaultTest, ReporterStartsWithTheRequestOnFd3AndNoSignalBlocked) {
  const fs::path record = folder_ / "record";
  // The child's own binary stands in as the reporter; FAULT_CHILD_RECORD tells it where to write
  // what it saw.
  const ChildRun run =
      RunChild("ud2", "",
               {std::string("ESL_EXCEPTION_REPORTER=") + ESL_BINARY_DIR + "/tests/fault_child",
                "FAULT_CHILD_RECORD=" + record.string()});
  EXPECT_EQ(run.exitCode, 255) << run.err;
  const std::string text = ReadText(record);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "SigBlk:\t0000000000000000\n");
  // The second line starts with the request's first line; only its first 14 characters are
  // compared.
  EXPECT_EQ(text.substr(text.find('\n') + 1, 14), "C000001D 0033 ");
}

}  // namespace
