// The launcher program: answers --help and --version, else builds the launcher's state (library
// start-up, picture folder) and runs the entry point.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_state.h"
#include "platform/process_environment.h"

namespace {

constexpr char kUsage[] =
    "Usage: launcher [--help | --version]\n"
    "Shows the game's launcher window: Start runs the installed game, Uninstall its setup\n"
    "program, End closes the launcher. Its pictures are looked for beside the program (the\n"
    "folder cg/, or the archive mcg.cgp). The launcher takes no other arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("%s %s\n", ESL_PROGRAM_NAME, ESL_VERSION);
      return 0;
    }
    // Name the argument not understood: after --help or --version, the one that follows.
    const bool known =
        std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0;
    std::fprintf(stderr, "launcher: unknown argument '%s'\n%s", argv[known ? 2 : 1], kUsage);
    return 2;
  }
  platform::SetCommandLineArguments(argc, argv);
  ConstructLauncherState();
  return LauncherMain();
}
