// File-system services for the command-line tools beyond what the C++ library offers: whether a
// stream is a terminal, flushing written data to the disk so that a rename that follows publishes
// complete files, renaming without replacing, and the care of temporary files (a lock that shows
// their writer is alive, removal when the program is interrupted). Paths are UTF-8 (the tools' own
// text). Any thread may call.
#pragma once

#include <cstdio>

namespace platform {

// True when `stream` (stdin, stdout or stderr, or any open stream) is an interactive terminal.
[[nodiscard]] bool IsTerminal(std::FILE* stream);
// Flushes the stream's buffer and asks the system to write the file's data to the disk.
// False when either step fails.
[[nodiscard]] bool FlushToDisk(std::FILE* stream);
// Asks the system to write a folder's entries (names just created or renamed) to the disk.
// False when the folder cannot be opened or synced.
[[nodiscard]] bool FlushFolderToDisk(const char* utf8Path);

// Gives the file `from` the name `to` unless `to` exists (atomically where the file system has
// hard links: a link, then `from` is removed). False with errno set (EEXIST when `to` exists).
[[nodiscard]] bool RenameWithoutReplacing(const char* fromUtf8, const char* toUtf8);

// Takes an exclusive lock on the stream's file, held until the stream is closed or the process
// ends: it tells others that the file's writer is alive. False when the lock cannot be had.
[[nodiscard]] bool LockStreamFile(std::FILE* stream);
// Removes the file `utf8Path` when its writer is gone: no process holds its lock, and it is not
// a file just created and still empty (its writer may not have locked it yet; such files count
// once they are a minute old). Links and anything but plain files are left alone. True when
// removed.
bool RemoveAbandonedFile(const char* utf8Path);

// Removes `utf8Path` if SIGINT, SIGTERM or SIGHUP ends the process, which then ends as that
// signal would have ended it. One path at a time; null or "" forgets it.
void RemoveOnInterrupt(const char* utf8Path);

}  // namespace platform
