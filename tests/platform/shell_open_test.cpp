#include "platform/shell_open.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
namespace fs = std::filesystem;

TEST(SplitCommandLineArguments, WindowsRules) {
  struct Row {
    const char* name;
    std::string parameters;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"empty", "", {}},
      {"blanks only", "  \t ", {}},
      {"words", "a  b\tc", {"a", "b", "c"}},
      {"quoted blank", "\"b c\" d", {"b c", "d"}},
      {"quote inside a word", "ab\"c d\"e", {"abc de"}},
      {"empty quotes", "\"\" x", {"", "x"}},
      {"doubled quote inside quotes", "\"a\"\"b\"", {"a\"b"}},
      {"escaped quote", "a\\\"b", {"a\"b"}},
      {"even backslashes before a quote", "\"a\\\\\" b", {"a\\", "b"}},
      {"backslashes elsewhere stay", "C:\\dir\\ x\\\\y", {"C:\\dir\\", "x\\\\y"}},
      {"shell syntax is plain text", "; rm -rf $HOME `x` |", {";", "rm", "-rf", "$HOME", "`x`", "|"}},
      // "ソ" is 83 5C: its trail byte must not escape the quote that follows.
      {"double-byte trail backslash", "\"\x83\x5C\" z", {"\x83\x5C", "z"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SplitCommandLineArguments(row.parameters), row.arguments) << row.name;
  }
}

class ShellOpenTest : public ::testing::Test {
 protected:
  // PATH is saved because one test replaces it to control which openers can be found.
  void SetUp() override {
    char pattern[] = "/tmp/shell_open_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(folder_);
  }

  void WriteFile(const std::string& name, const std::string& contents, fs::perms perms) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << contents;
    fs::permissions(folder_ + "/" + name, perms);
  }

  // A script that records its working folder and arguments in record.txt, then ends.
  void WriteRecorder(const std::string& name) {
    // Writing record.tmp and then renaming it makes record.txt appear complete in one step, so the
    // poll never reads a half-written record.
    WriteFile(name,
              "#!/bin/sh\n"
              "{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > record.tmp\n"
              "mv record.tmp record.txt\n",
              fs::perms::owner_all);
  }

  // Waits for the started program's record (it runs on its own; nothing to join).
  std::string AwaitRecord(const std::string& recordFolder) {
    const std::string path = recordFolder + "/record.txt";
    // Polling stops after 2000 × 10 ms, that is 20 s; if the record never appears, an empty string
    // comes back and the caller's comparison fails.
    for (int attempt = 0; attempt < 2000 && !fs::exists(path); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::string savedPath_;
};

// Processes whose parent is this one, in any state (a zombie included).
int ChildProcessCount() {
  int count = 0;
  // A -1 from an unreadable /proc fails every check that expects 0.
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain spaces or ')', so the search
    // goes from the last ')'. The state field and then the parent pid follow it.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    if (parent == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

TEST_F(ShellOpenTest, RunsAScriptInItsFolderWithNoParametersAndKeepsNoChild) {
  WriteRecorder("GameSys.exe");
  // A result above 32 means success. The relative name is found in the given folder, and the
  // record shows that folder as the working folder with 0 arguments.
  EXPECT_GT(ShellExecute(nullptr, nullptr, "GameSys.exe", "", folder_.c_str(), SW_SHOWNORMAL), 32);
  // The count is taken right after the call returns, so the started program must already be
  // detached from this process.
  EXPECT_EQ(ChildProcessCount(), 0) << "the program must not stay our child";
  std::string record = AwaitRecord(folder_);
  EXPECT_EQ(record, fs::canonical(folder_).string() + "\n0\n");
}

TEST_F(ShellOpenTest, FindsAFileWhoseNameDiffersOnlyInCase) {
  // Only the case of the file on disk differs from the requested name.
  WriteRecorder("GAMESYS.EXE");
  EXPECT_GT(ShellExecute(nullptr, nullptr, "GameSys.exe", "", folder_.c_str(), SW_SHOWNORMAL), 32);
  EXPECT_EQ(AwaitRecord(folder_), fs::canonical(folder_).string() + "\n0\n");
}

TEST_F(ShellOpenTest, PassesParametersAsArgumentsWithoutAShell) {
  WriteRecorder("run.sh");
  // The expected 6 arguments show that only the Windows rules split the text: ';' and '$(' reach
  // the script as plain characters.
  const std::string parameters = "one \"two words\" ;touch pwned $(touch pwned2)";
  EXPECT_GT(ShellExecute(nullptr, "open", (folder_ + "/run.sh").c_str(), parameters.c_str(),
                         folder_.c_str(), SW_SHOWNORMAL),
            32);
  std::string record = AwaitRecord(folder_);
  EXPECT_EQ(record, fs::canonical(folder_).string() +
                        "\n6\n[one]\n[two words]\n[;touch]\n[pwned]\n[$(touch]\n[pwned2)]\n");
  // Neither file exists, so no shell interpreted the parameters.
  EXPECT_FALSE(fs::exists(folder_ + "/pwned"));
  EXPECT_FALSE(fs::exists(folder_ + "/pwned2"));
}

TEST_F(ShellOpenTest, WindowsProgramsAndDocumentsGoThroughTheirOpeners) {
  // Stand-ins for wine and xdg-open on a PATH of our own: they record how they were called.
  const std::string bin = folder_ + "/bin";
  fs::create_directory(bin);
  for (const char* opener : {"wine", "xdg-open"}) {
    std::ofstream(bin + "/" + opener)
        << "#!/bin/sh\n{ echo " << opener << "; for a in \"$@\"; do echo \"[$a]\"; done; } > "
        << folder_ << "/record.tmp\nmv " << folder_ << "/record.tmp " << folder_
        << "/record.txt\n";
    fs::permissions(bin + "/" + opener, fs::perms::owner_all);
  }
  // Neither file has the execute bit, so each one can only run through an opener.
  WriteFile("setup.exe", "MZ\x90\x00", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile("readme.txt", "hello", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  EXPECT_GT(ShellExecute(nullptr, nullptr, "setup.exe", "/S", folder_.c_str(), SW_SHOWNORMAL), 32);
  // The Windows program's full path goes to wine, followed by the parameters.
  EXPECT_EQ(AwaitRecord(folder_), "wine\n[" + folder_ + "/setup.exe]\n[/S]\n");
  fs::remove(folder_ + "/record.txt");

  EXPECT_GT(ShellExecute(nullptr, nullptr, "readme.txt", "ignored", folder_.c_str(), SW_SHOWNORMAL),
            32);
  // xdg-open receives only the document path; the parameters are dropped.
  EXPECT_EQ(AwaitRecord(folder_), "xdg-open\n[" + folder_ + "/readme.txt]\n");
}

TEST_F(ShellOpenTest, FailureCodes) {
  WriteFile("plain.sh", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile("setup.exe", "MZ", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile("notes.txt", "text", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile("broken.sh", "#!/nonexistent/interpreter\n", fs::perms::owner_all);
  // PATH names a folder that does not exist, so neither opener can be found.
  setenv("PATH", (folder_ + "/empty-bin").c_str(), 1);  // neither wine nor xdg-open

  struct Row {
    const char* name;
    std::string file;
    std::string folder;
    std::intptr_t code;
  };
  // A missing folder gives SE_ERR_PNF whether it is given as the working folder or as part of the
  // file path. A file that is present but cannot be run gives SE_ERR_ACCESSDENIED or SE_ERR_FNF,
  // and a missing opener gives SE_ERR_NOASSOC.
  const Row rows[] = {
      {"missing file", "GameSys.exe", folder_, SE_ERR_FNF},
      {"missing folder", "GameSys.exe", folder_ + "/nowhere", SE_ERR_PNF},
      {"missing folder in the path", folder_ + "/nowhere/GameSys.exe", "", SE_ERR_PNF},
      {"empty file name", "", folder_, SE_ERR_FNF},
      {"script without the executable bit", "plain.sh", folder_, SE_ERR_ACCESSDENIED},
      {"missing interpreter", "broken.sh", folder_, SE_ERR_FNF},
      {"Windows program without wine", "setup.exe", folder_, SE_ERR_NOASSOC},
      {"document without xdg-open", "notes.txt", folder_, SE_ERR_NOASSOC},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShellExecute(nullptr, nullptr, row.file.c_str(), "", row.folder.c_str(),
                           SW_SHOWNORMAL),
              row.code)
        << row.name;
  }
  // Failed launches must not leave a child behind either.
  EXPECT_EQ(ChildProcessCount(), 0);
}

}  // namespace
