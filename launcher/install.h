// Install detection and launching: the machine-wide registry value that names the installed
// game's folder, the per-user record of where the launcher started, and starting the game or its
// setup program from that folder. UI thread only.
#pragma once

#include <cstdint>

// The last "INSTALLDIR" read (at most 127 bytes); empty at start and when the value could not be
// read.
extern char installFolder[128];

// Writes the working folder as "StartPath" under the per-user key (created volatile when
// missing). 1 when written, 0 when the key could not be created or opened.
int RecordStartPath();
// Re-reads "INSTALLDIR" from the machine key (opened for reading; our store, else a Wine prefix).
// When neither holds the value, installFolder becomes the launcher's own folder (the working
// folder); a value that cannot be read (longer than 127 bytes) empties it.
void RefreshInstallFolder();
// Asks the shell to open the file of `path` with `parameters`, in the drive + folder of `path`,
// shown normally, without waiting. Nonzero when the shell started it.
int LaunchProgram(const char* path, const char* parameters);
