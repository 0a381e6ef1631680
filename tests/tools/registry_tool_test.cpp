// End-to-end runs of the built `registry` program: what it says when the settings store fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kRegistryProgram = std::string(ESL_BINARY_DIR) + "/tools/registry";

struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

// Each test gets its own folder, made by mkdtemp in SetUp and removed whole by TearDown.
class RegistryTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the array must be writable. Afterwards it
    // holds the new folder's name.
    char pattern[] = "/tmp/registry_tool_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Reads a file whole as bytes; a file that cannot be opened gives empty text.
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the program with the store below `store` (default: the test's own folder).
  Outcome Run(const std::string& arguments, const std::string& store = "") {
    const fs::path out = folder_ / "out.txt", err = folder_ / "err.txt";
    // ESL_REGISTRY_ROOT chooses the store and ESL_RUNTIME_DIR the runtime folder, both
    // single-quoted. Standard output and standard error each go to a file in the test folder.
    const std::string command =
        "ESL_REGISTRY_ROOT='" + (store.empty() ? (folder_ / "store").string() : store) +
        "' ESL_RUNTIME_DIR='" + (folder_ / "runtime").string() + "' '" + kRegistryProgram + "' " +
        arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    // WEXITSTATUS extracts the exit code from the wait status that system returns.
    return {WEXITSTATUS(status), ReadText(out), ReadText(err)};
  }

  fs::path folder_;
};

TEST_F(RegistryTool, ADamagedSettingsFileIsToldAndWhatCameBeforeIsKept) {
  fs::create_directories(folder_ / "store/user");
  // Three readable lines come first, and the fourth is one the parser cannot read. The earlier
  // value must still be returned by get.
  std::ofstream(folder_ / "store/user/registry.hive", std::ios::binary)
      << "esl-registry 1\nkey :Software\\Game\nvalue :Path 1 :2f6f7074\nstray line\n";
  const Outcome got = Run("get 'HKCU\\Software\\Game' Path");
  EXPECT_EQ(got.status, 0) << got.errors;
  EXPECT_EQ(got.output, "/opt\n");
  EXPECT_NE(got.errors.find("registry: warning: settings file " +
                            (folder_ / "store/user/registry.hive").string() +
                            " is damaged at line 4; the damaged file has been set aside as "),
            std::string::npos)
      << got.errors;
  // A second run finds no damaged file, so standard error stays empty.
  EXPECT_EQ(Run("get 'HKCU\\Software\\Game' Path").errors, "") << "told once";
}

TEST_F(RegistryTool, FailuresAreToldInWords) {
  std::ofstream(folder_ / "plain-file") << "not a folder";
  // setv makes HKCU\Session, which the third case relies on as a volatile key, so it must succeed
  // first.
  ASSERT_EQ(Run("setv 'HKCU\\Session' v x").status, 0);
  struct Case {
    const char* name;
    std::string arguments;
    std::string store;
    std::string message;
  };
  // An empty store means the default folder. The blocked case points the root at a plain file, so
  // making its user folder fails with "Not a directory".
  const Case cases[] = {
      {"missing key", "get 'HKCU\\Nothing' v", "", "cannot open the key: no such key"},
      {"missing value", "get 'HKCU\\Session' w", "", "cannot read the value: no such value"},
      {"lasting key below a volatile one", "set 'HKCU\\Session\\Lasting' v x", "",
       "a lasting key cannot be made below a volatile one"},
      {"store folder blocked", "set 'HKCU\\Software\\Game' v x", (folder_ / "plain-file").string(),
       (folder_ / "plain-file/user").string() + ": cannot be created: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.arguments, c.store);
    // Every case ends with status 2. Standard error must explain the failure in words and never
    // contain "error ".
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("error "), std::string::npos) << outcome.errors;
  }
}

}  // namespace
