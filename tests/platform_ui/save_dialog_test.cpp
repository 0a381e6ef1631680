// The save dialog through the desktop's dialog program, played by a script on PATH.
#include "platform/sdl/save_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, and that folder becomes the whole PATH, so the only
// zenity that can be found is the fake one written there.
class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in pattern with the created folder's name.
    char pattern[] = "/tmp/save_dialog_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The PATH is saved for TearDown. An unset PATH is restored as an empty one.
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", folder_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(folder_);
  }
  // A zenity that records its arguments, prints output and ends with status.
  void FakeZenity(const std::string& output, int status) {
    // The script writes each argument on its own line to the file "arguments", overwriting it on
    // every run. It then prints output followed by a newline and exits with the given status.
    // Output sits inside single quotes, so a path is printed exactly as long as it holds no single
    // quote.
    const fs::path program = folder_ / "zenity";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                           << (folder_ / "arguments").string() << "'\nprintf '%s\\n' '" << output
                           << "'\nexit " << status << "\n";
    // owner_all sets read, write and execute for the owner, so the script can run.
    fs::permissions(program, fs::perms::owner_all);
  }
  // Only the last run's arguments are left, because every run of the script truncates the file.
  std::string Arguments() {
    std::ifstream in(folder_ / "arguments");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  std::string savedPath_;
};

TEST_F(SaveDialogTest, DesktopDialogAsksToConfirmOverwriteAndItsChoiceGetsTheExtension) {
  platform::SaveDialogRequest request;
  request.title = "\x83\x8D\x83O";  // "ログ" in Shift-JIS
  request.filterName = "error log file (*.log)";
  request.filterPattern = "*.log";
  request.defaultExtension = "log";
  request.suggestedPath = (folder_ / "error-1.log").string();

  const struct {
    std::string output;
    int status;
    platform::SaveDialogResult result;
    std::string chosen;
  } rows[] = {
      {(folder_ / "mine").string(), 0, platform::SaveDialogResult::Chosen,
       (folder_ / "mine.log").string()},
      {(folder_ / "mine.txt").string(), 0, platform::SaveDialogResult::Chosen,
       (folder_ / "mine.txt").string()},
      {"", 1, platform::SaveDialogResult::Cancelled, ""},
      {(folder_ / "missing" / "x.log").string(), 0, platform::SaveDialogResult::Cancelled, ""},
      {(folder_ / "sub.d" / "").string(), 0, platform::SaveDialogResult::Cancelled, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    FakeZenity(row.output, row.status);
    // chosen starts empty for each row, so the Cancelled rows also check that it is left
    // untouched.
    std::string chosen;
    EXPECT_EQ(platform::AskSaveFileName(request, &chosen), row.result);
    EXPECT_EQ(chosen, row.chosen);
  }
  // These are the arguments from the last row only. The title reaches zenity converted from the
  // request's encoding, and the filter is passed as "name | pattern".
  EXPECT_EQ(Arguments(),
            "--file-selection\n--save\n--confirm-overwrite\n--title=ログ\n--filename=" +
                request.suggestedPath + "\n--file-filter=error log file (*.log) | *.log\n");
}

}  // namespace
