// The CG archive reader: opens the launcher's picture archive ("mcg.cgp", an archive stored two
// bytes into the file), reads one entry whole with the archive password, and closes it again.
// Process-wide, built on first use, torn down at process exit. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/picture.h"
#include "library/files/elara_archive.h"
#include "library/files/raw_file.h"
#include "platform/process_environment.h"

// The archive password comes from this environment variable when it is set, else from
// kDefaultCgPassword.
inline constexpr char kCgPasswordVariable[] = "SORANE_CG_PASSWORD";
inline constexpr char kDefaultCgPassword[] = "tovik_sorasora_cg";

struct CgArchiveReader {
  std::uint8_t isOpen = 0;
  char openPath[platform::kMaxPathBytes] = "";  // path of the open archive; empty after Close
  ERawFile file;
  ELARAArchive archive;
  // The last coded entry read and what identifies it (archive path and length, entry name,
  // place, size and encoding, password): reading it again costs a copy instead of a decode. The
  // launcher reads its background twice while starting, once for the window shape. (An archive
  // rewritten between two reads to the same length, with that entry in the same place and of the
  // same size and encoding, would give the old bytes: the file offers no change time.)
  std::uint8_t* keptEntry = nullptr;  // library heap
  std::uint32_t keptLength = 0;
  EString keptKey;

  CgArchiveReader() = default;
  ~CgArchiveReader();
  CgArchiveReader(const CgArchiveReader&) = delete;
  CgArchiveReader& operator=(const CgArchiveReader&) = delete;

  // 1 when the archive at `path` is open (newly or already); 0 after telling the user why not.
  int Open(const char* path);
  // The whole entry in a new buffer from the library heap (the caller frees it with eslHeapFree)
  // and its length in *length when given; null when no archive is open or the entry cannot be
  // opened or read whole.
  std::uint8_t* ReadEntry(const char* name, std::uint32_t* length);
  // Closes the archive and the file: 1. The kept entry stays.
  int Close();
  // Frees the kept entry.
  void ForgetKeptEntry();

 private:
  // Fills `key` for the coded entry `name` of the open archive; false for a raw or missing
  // entry (nothing to keep).
  bool DescribeEntry(const char* name, EString* key);
};

// The password used for every entry of the CG archive.
const char* CgArchivePassword();

// Fills `picture` from the entry `entryName` of the archive at `archivePath`. Nonzero when the
// entry was read (a bitmap that fails to decode leaves the picture empty but still succeeds).
// Without tellOpenFailure an archive that cannot be opened shows no box (a later read tells it).
int ReadPictureFromArchive(const char* archivePath, const char* entryName, Picture* picture,
                           bool tellOpenFailure = true);
// Why the last ReadPictureFromArchive failed, in English (never the password).
const char* CgArchiveFailure();
