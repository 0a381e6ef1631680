// Install detection and launching: the machine-wide registry value that names the installed
// game's folder, the per-user record of where the launcher started, and starting the game or its
// setup program from that folder. UI thread only.
#pragma once

#include <cstdint>

#include "platform/process_environment.h"

// The last "INSTALLDIR" read (a path up to the OS's path limit); empty at start and when the
// value could not be read.
extern char installFolder[platform::kMaxPathBytes];

// Writes the working folder as "StartPath" under the per-user key (created volatile when
// missing). 1 when written, 0 (traced) when the key could not be created or the value written.
int RecordStartPath();
// Re-reads "INSTALLDIR" from the machine key (opened for reading; our store, else a Wine prefix).
// When neither holds the value, installFolder becomes the launcher's own folder (the working
// folder); a value that cannot be read (past the path limit) empties it.
void RefreshInstallFolder();
// Asks the shell to open the file of `path` with `parameters`, in the drive + folder of `path`,
// shown normally, without waiting. Nonzero when the shell started it.
int LaunchProgram(const char* path, const char* parameters);
