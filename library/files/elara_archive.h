// ELARAArchive: reads an ELARA archive, a record container (see emc_file.h) holding a directory
// and the stored bytes of its entries, each stored raw, ELARA-coded, bit-shuffled with a password,
// or coded then shuffled. Once an entry is open, the file-object operations deliver its plain
// bytes.
//
// Layout (integers little-endian). Container file type kArchiveFileType, format name
// kArchiveFormatName; in the container body a "DirEntry" record (the root directory) and, for each
// entry, a "filedata" record at the entry's `offset`, counted from the first data byte of the
// level that lists it (the container body for the root). A sub-directory is an entry with
// kArchiveDirectoryAttribute whose "filedata" record holds its own "DirEntry" and files.
//   DirEntry: u32 count, then per entry: u64 bytes (plain length), u32 attribute, u32 encoding,
//             u64 offset, 8 bytes file_time, u32 N, N bytes extra, u32 M, M bytes name (with its
//             terminating zero; the name ends at the first zero or after M bytes).
//   filedata: raw entries hold the plain bytes; coded entries the coded stream followed by the
//             4-byte check word (check_word.h), unshuffled.
//
// Damaged archives: every length in a directory is checked against what its record holds before
// anything is allocated; a directory that does not fit its record fails Open. OpenEntry refuses a
// declared size with a non-zero high half, a raw or shuffled entry that claims more than its
// record holds, a coded entry claiming more than kCodedExpansionLimit plain bytes per stored byte
// (plus kCodedExpansionSlack), and a coded record too short for its check word.
//
// Ownership: the source is borrowed, must outlive the archive, and is never closed by it; the
// archive moves the source's position. Entries returned by FindEntry and GetEntry belong to the
// archive and stay valid until the level that lists them is left or the archive is closed.
// Threads: every operation takes the object's lock, so one archive may be shared by threads.
#pragma once

#include <cstdint>

#include "library/core/e_string.h"
#include "library/core/esl_result.h"
#include "library/core/ptr_array.h"
#include "library/files/emc_file.h"
#include "library/files/memory_file.h"

class ELARADecodeContext;

inline constexpr std::uint32_t kArchiveFileType = 0x02000400;
inline constexpr char kArchiveFormatName[] = "ELARA-Archive file";
inline constexpr char kDirectoryRecordTag[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
inline constexpr char kFileDataRecordTag[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};
// Attribute bit of a sub-directory entry.
inline constexpr std::uint32_t kArchiveDirectoryAttribute = 0x10;

// How an entry's bytes are stored (the directory's `encoding` word).
enum class ArchiveEncoding : std::uint32_t {
  Raw = 0x00000000,         // the plain bytes; no check word
  ElaraCode = 0x80000010,   // ELARA byte code, then the check word
  BshfCrypt = 0x40000000,   // bit shuffle, then the check word
  ElaraCrypt = 0xC0000010,  // ELARA byte code, shuffled, then the check word
};

// "raw", "elara_code", "bshf_crypt" or "elara_crypt"; null for any other value.
const char* GetEncodingName(std::uint32_t encoding);
// The encoding named `name` (one of the four names above); false for any other text.
[[nodiscard]] bool ParseEncodingName(const char* name, ArchiveEncoding* encoding);

// Coded entries whose declared plain length exceeds stored bytes x kCodedExpansionLimit +
// kCodedExpansionSlack are refused before their memory is allocated. The byte code yields at most
// about 52,000 plain bytes per stored byte (a literal from a two-entry model just below the
// halving total still narrows the 16-bit range by at least 5 of its 32,768 steps per bit); the
// limit sits above that, so no stream that decodes is refused.
inline constexpr std::uint64_t kCodedExpansionLimit = 65536;
inline constexpr std::uint64_t kCodedExpansionSlack = 1u << 20;
// Sub-directories nest at most this deep below the root.
inline constexpr std::uint32_t kMaxDirectoryDepth = 64;
// Size of a directory entry without its extra and name bytes.
inline constexpr std::uint32_t kDirectoryEntryFixedBytes = 40;
// Whole-entry loading decodes through one buffer of this size and reports progress after each.
inline constexpr std::uint32_t kEntryChunkBytes = 16384;

// One directory entry as read. `extra` and `name` are owned (library heap).
struct ArchiveEntry {
  std::uint64_t bytes = 0;      // plain length
  std::uint32_t attribute = 0;  // kArchiveDirectoryAttribute = sub-directory
  std::uint32_t encoding = 0;   // an ArchiveEncoding value, or anything a damaged archive holds
  std::uint64_t offset = 0;     // of the "filedata" record within the listing level
  std::uint8_t file_time[8] = {};  // carried, not interpreted
  std::uint32_t extra_length = 0;  // N as stored
  EString extra;                   // the N opaque bytes (empty when N is 0)
  std::uint32_t name_length = 0;   // M as stored, with the terminating zero
  EString name;                    // Shift-JIS, up to the first zero

  bool IsDirectory() const { return (attribute & kArchiveDirectoryAttribute) != 0; }
};

// One directory level: its entries (owned) and the level above.
class ArchiveDirectory {
 public:
  ArchiveDirectory() = default;
  ~ArchiveDirectory();
  ArchiveDirectory(const ArchiveDirectory&) = delete;
  ArchiveDirectory& operator=(const ArchiveDirectory&) = delete;

  std::uint32_t GetCount() const { return static_cast<std::uint32_t>(entries.GetSize()); }
  // `index` < GetCount().
  const ArchiveEntry& GetEntry(std::uint32_t index) const {
    return *static_cast<const ArchiveEntry*>(entries.GetAt(index));
  }

  EPtrArray entries;                   // of ArchiveEntry
  ArchiveDirectory* parent = nullptr;  // the level above; null for the bottom level
  bool entered_record = false;         // a sub-directory: its "filedata" record is entered
};

class ELARAArchive : public EMCFile {
 public:
  ESL_DECLARE_CLASS(ELARAArchive, EMCFile)

  ELARAArchive() = default;
  ~ELARAArchive() override;

  // Opens the container on `source` at its current position and reads the root directory.
  // `entries` must be null (reading; writing goes through ELARAArchiveWriter). 0, or 1 when the
  // container or its "DirEntry" record is missing, short or does not fit its record. The file
  // type is not checked.
  [[nodiscard]] EslResult Open(ESLFileObject* source, const ArchiveDirectory* entries = nullptr);
  // Closes the open entry, leaves every level and closes the container; the source stays open.
  void Close();

  // The entry of the current level whose name equals `name` with 'a'..'z' folded onto 'A'..'Z'
  // (other bytes exact); null when none (or while closed). The first match wins.
  const ArchiveEntry* FindEntry(const char* name);
  // The current level (null while closed).
  const ArchiveDirectory* GetCurrentDirectory() const { return directory_stack; }
  // The open entry, or null.
  const ArchiveEntry* GetCurrentEntry() const { return current_entry; }

  // Opens an entry of the current level for reading, closing any open entry first. `password`
  // (Shift-JIS, null or empty: the default) keys shuffled entries. `streaming` must be 0: the
  // entry is decoded whole into memory; any other value gives EslNotSupported.
  // Results: 0; 1 when the entry is missing, a sub-directory, damaged, of an unknown encoding,
  // declares an absurd size, decodes short or fails its check word; or the non-zero value that
  // OnProgress returned. A failed open leaves no entry open and frees what it built.
  [[nodiscard]] EslResult OpenEntry(const char* name, const char* password,
                                    std::uint32_t streaming = 0);
  // The same for the entry at `index` of the current level (names may repeat in an archive).
  [[nodiscard]] EslResult OpenEntryAt(std::uint32_t index, const char* password,
                                      std::uint32_t streaming = 0);
  // Closes the open entry, if any. Always 0.
  EslResult CloseEntry();
  // Frees the decoding contexts kept for coded entries (about 3.4 MB with the shuffle tables of
  // one password). They are otherwise kept, across Close and Open, until the archive is destroyed,
  // so that later entries reuse them; the next coded entry makes them again.
  void ReleaseDecoders();

  // Makes the sub-directory `name` (or the entry at `index`) of the current level the current
  // level; closes any open entry first. 1 when it is missing, not a directory, damaged, or
  // nested deeper than kMaxDirectoryDepth.
  [[nodiscard]] EslResult EnterDirectory(const char* name);
  [[nodiscard]] EslResult EnterDirectoryAt(std::uint32_t index);
  // Returns to the level above; 1 at the root.
  [[nodiscard]] EslResult LeaveDirectory();

  // While an entry is open these deliver its plain bytes: a coded entry from its decoded copy in
  // memory, a raw entry from its "filedata" record (reads stop at the record's end; GetLength is
  // the declared `bytes`). Duplicate then copies the decoded entry (positioned at 0) or the record
  // view. With no entry open they act on the container (see emc_file.h). Write is not supported.
  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* destination, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t offset, SeekOrigin origin) override;
  std::uint32_t GetPosition() override;

  // Called by OpenEntry after each decoded chunk of a coded entry (bytes of plain data so far, of
  // the entry's total), on the thread that called OpenEntry with the lock held. 0 goes on; any
  // other value aborts the load and becomes OpenEntry's result. The base returns 0.
  virtual EslResult OnProgress(std::uint32_t bytesDone, std::uint32_t bytesTotal);

 protected:
  ArchiveDirectory* directory_stack = nullptr;  // innermost level first
  const ArchiveEntry* current_entry = nullptr;
  EMemoryFile* loaded_file = nullptr;

 private:
  ELARADecodeContext* shuffle_context = nullptr;  // bshf_crypt, and the input of elara_crypt
  ELARADecodeContext* code_context = nullptr;     // elara_code and elara_crypt
  // Reads the "DirEntry" record at the current position and pushes it as a new level.
  [[nodiscard]] EslResult ReadDirectory(bool enteredRecord);
  // Seeks to the entry's offset in the current level and enters its record.
  [[nodiscard]] EslResult EnterEntryRecord(const ArchiveEntry& entry);
  // Decodes the entered coded entry into a new memory file.
  [[nodiscard]] EslResult LoadCodedEntry(const ArchiveEntry& entry, const char* password);
  // Bytes of the innermost record that can still be read from the current position.
  std::uint64_t GetRecordBytesLeft();
  // Bytes the innermost record holds in the source (its length, cut at its parent's end).
  std::uint64_t GetRecordReachableLength() const;
  void PopDirectory();
  // Sub-directory levels entered below the root.
  std::uint32_t GetSubDirectoryDepth() const;
};
