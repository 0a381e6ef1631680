/*
 * Reads picture entries from archive files through a single process-wide reader, made on first use
 * and torn down at exit. Each read opens the archive (showing a message box on failure unless
 * asked not to), reads the entry whole, decodes it into the picture and closes the archive again.
 * The reader keeps one copy of the last non-raw entry read, under a key built from path, name,
 * password and file and entry numbers, so that reading it again skips the archive's decoding. The
 * reason for the last failure is kept as a text for CgArchiveFailure.
 */
#include "launcher/cg_archive_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "graphics/image_loader.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_window.h"
#include "library/core/heap.h"
#include "platform/process_environment.h"
#include "platform/sdl/message_box.h"

namespace {

CgArchiveReader* reader = nullptr;
bool tellFailures = true;  // Open shows its boxes
const char* lastFailure = "";

// Registered with atexit by the first read; the destructor also frees the kept entry.
void TearDownReader() {
  if (!reader) return;
  (void)reader->Close();
  delete reader;
  reader = nullptr;
}

}  // namespace

const char* CgArchivePassword() {
  const char* configured = std::getenv(kCgPasswordVariable);
  // An unset or empty variable both fall back to the default password.
  return configured && *configured ? configured : kDefaultCgPassword;
}

int CgArchiveReader::Open(const char* path) {
  // The same path again counts as open even after a failed open, so its failure is told once.
  if (std::strcmp(path, openPath) == 0) return 1;
  if (isOpen) (void)Close();
  std::size_t length = std::strlen(path);
  if (length >= sizeof openPath) {  // refused rather than overrun
    lastFailure = "its path is too long";
    return 0;
  }
  std::memcpy(openPath, path, length + 1);
  // The path is stored before the attempt, so a failed open leaves isOpen 0 while openPath still
  // holds it.
  isOpen = 0;
  if (file.Open(path, FileRead | FileShareRead).Failed()) {
    lastFailure =
        platform::FileExists(path) ? "the archive file cannot be opened" : "no archive file there";
    if (tellFailures) {
      (void)platform::MessageBox(mainWindow, esl::texts::kArchiveFileOpenFailed, nullptr,
                                 platform::MB_OK);
    }
    return 0;
  }
  // The archive in a ".cgp" file begins two bytes in.
  (void)file.Seek(2, SeekOrigin::Begin);
  if (archive.Open(&file, nullptr).Failed()) {
    lastFailure = "not a readable archive: truncated or damaged";
    if (tellFailures) {
      (void)platform::MessageBox(mainWindow, esl::texts::kElaFileOpenFailed, nullptr,
                                 platform::MB_OK);
    }
    // The file is closed but openPath kept, so the same path is refused again without a second
    // box.
    file.Close();
    return 0;
  }
  isOpen = 1;
  return 1;
}

CgArchiveReader::~CgArchiveReader() { ForgetKeptEntry(); }

void CgArchiveReader::ForgetKeptEntry() {
  (void)eslHeapFree(nullptr, keptEntry);
  keptEntry = nullptr;
  keptLength = 0;
  keptKey.Clear();
}

bool CgArchiveReader::DescribeEntry(const char* name, EString* key) {
  const ArchiveEntry* entry = archive.FindEntry(name);
  // Raw entries are never kept, so each read of one goes to the archive.
  if (!entry || entry->encoding == static_cast<std::uint32_t>(ArchiveEncoding::Raw)) return false;
  const char* password = CgArchivePassword();
  const std::uint64_t numbers[] = {file.GetLength(), entry->offset, entry->bytes, entry->encoding};
  // Each string is appended with its terminating zero, so "ab" then "c" gives a different key from
  // "a" then "bc"; the file length and entry numbers make a changed archive miss.
  return key->Assign(openPath, std::strlen(openPath) + 1) &&
         key->Append(name, std::strlen(name) + 1) &&
         key->Append(password, std::strlen(password) + 1) &&
         key->Append(reinterpret_cast<const char*>(numbers), sizeof numbers);
}

std::uint8_t* CgArchiveReader::ReadEntry(const char* name, std::uint32_t* length) {
  if (!isOpen) return nullptr;
  EString key;
  const bool keep = DescribeEntry(name, &key);
  if (keep && keptEntry && key == keptKey) {
    auto* copy = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, keptLength, 0));
    // When the copy cannot be allocated the entry is read from the archive as if nothing were
    // kept.
    if (copy) {
      std::memcpy(copy, keptEntry, keptLength);
      if (length) *length = keptLength;
      return copy;
    }
  }
  if (archive.OpenEntry(name, CgArchivePassword(), 0).Failed()) return nullptr;
  std::uint32_t size = archive.GetLength();
  auto* data = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, size, kHeapZeroFill));
  if (!data) {
    (void)archive.CloseEntry();
    return nullptr;
  }
  // A short read is a damaged entry: a partial picture must not pass for the whole one.
  const std::uint32_t got = archive.Read(data, size);
  (void)archive.CloseEntry();
  if (got != size) {
    (void)eslHeapFree(nullptr, data);
    return nullptr;
  }
  if (length) *length = got;
  // A failed allocation or key copy forgets the entry, so keptEntry and keptKey are always set
  // together.
  if (keep) {
    ForgetKeptEntry();
    keptEntry = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, got, 0));
    if (keptEntry && keptKey.Assign(key.Data(), key.Length())) {
      std::memcpy(keptEntry, data, got);
      keptLength = got;
    } else {
      ForgetKeptEntry();
    }
  }
  return data;
}

int CgArchiveReader::Close() {
  archive.Close();
  file.Close();
  isOpen = 0;
  openPath[0] = 0;
  return 1;
}

const char* CgArchiveFailure() { return lastFailure; }

int ReadPictureFromArchive(const char* archivePath, const char* entryName, Picture* picture,
                           bool tellOpenFailure) {
  if (!reader) {
    reader = new (std::nothrow) CgArchiveReader;
    if (!reader) {
      lastFailure = "out of memory";
      return 0;
    }
    // Registered only once, together with the reader's creation.
    std::atexit(TearDownReader);
  }
  tellFailures = tellOpenFailure;
  (void)reader->Open(archivePath);
  // Boxes are suppressed only for this one open.
  tellFailures = true;
  if (!reader->isOpen) {
    // A failure not told now is told by the next read that opens the archive. (Another failed
    // open of the same path keeps the reason found the first time.)
    if (!tellOpenFailure) reader->openPath[0] = 0;
    return 0;
  }
  std::uint32_t length = 0;
  std::uint8_t* data = reader->ReadEntry(entryName, &length);
  if (!data) {
    // FindEntry tells an absent entry from one that exists but failed to read.
    lastFailure = reader->archive.FindEntry(entryName)
                      ? "its entry cannot be read: damaged, or not the archive's password"
                      : "no entry of that name";
    return 0;
  }
  (void)DecodeBmpInto(launcherState.screen, data, length, picture);
  (void)eslHeapFree(nullptr, data);
  (void)reader->Close();
  return 1;
}
