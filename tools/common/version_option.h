// `--version`, answered alike by every tool: "<installed name> <version>" on standard output.
// ESL_PROGRAM_NAME and ESL_VERSION come from the tool's build rule (tools/CMakeLists.txt).
#pragma once

#include <cstdio>
#include <cstring>

// -1 unless the only argument is --version; then the exit status: 0 printed, 3 output failed.
[[nodiscard]] inline int AnswerVersionOption(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return -1;
  std::printf("%s %s\n", ESL_PROGRAM_NAME, ESL_VERSION);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 3;
}
