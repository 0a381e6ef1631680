// The launcher program: builds the launcher's state (library start-up, picture folder), then runs
// the entry point.
#include "launcher/launcher_state.h"
#include "platform/process_environment.h"

int main(int argc, char** argv) {
  platform::SetCommandLineArguments(argc, argv);
  ConstructLauncherState();
  return LauncherMain();
}
