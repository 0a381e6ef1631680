// ELARAArchiveWriter: writes an ELARA archive (the layout described in elara_archive.h) onto a
// writable, seekable file object, with entries in any of the four encodings and nested
// sub-directories.
//
// Order of calls: Begin lists the root's entries (its "DirEntry" record is written at once, with
// offsets filled in later); then, for each listed entry in order, WriteEntry for a file or
// BeginDirectory ... EndDirectory for a sub-directory (which lists and writes its own entries the
// same way); then Finish. A call out of this order, or a listing with a missing name, missing
// extra bytes or an unknown encoding, gives EslInvalidParameter and changes nothing.
//
// Coded entries: the plain bytes go through an ELARA encode context (elara_code), a shuffle keyed
// by the writer's password (bshf_crypt), or both (elara_crypt); the check word of the plain bytes
// follows the stream. Raw entries hold the plain bytes only.
//
// Failure: a short read of the plain data, a target that takes fewer bytes, or memory running
// out gives EslGeneralError; the writer then refuses every further call and what was written is
// not a usable archive. Limits: the archive must end before 2 GiB into the target, and
// sub-directories nest at most kMaxWrittenDirectoryDepth deep (the container writer's limits).
//
// Ownership: the target and every plain-data source are borrowed. The options' password is
// copied. Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "library/core/e_string.h"
#include "library/core/esl_result.h"
#include "library/files/elara_archive.h"
#include "library/files/elara_encode_context.h"
#include "library/files/emc_writer.h"
#include "library/files/file_object.h"

// Bytes before the container header in the launcher's ".cgp" archives.
inline constexpr std::uint32_t kCgpPrefixBytes = 2;
// Each sub-directory level adds one open record around the records of its entries.
inline constexpr std::uint32_t kMaxWrittenDirectoryDepth = EMCWriter::kMaxDepth - 1;

struct ArchiveWriterOptions {
  // Zero bytes written before the container header (kCgpPrefixBytes for ".cgp" files).
  std::uint32_t prefixBytes = 0;
  // Shift-JIS key of shuffled entries; null or empty: the decoder's default password.
  const char* password = nullptr;
  // Copy choices of the byte-code encoder.
  ElaraEncodeOptions codeOptions{};
};

// What a directory lists about one entry, before the entry's data is written.
struct ArchiveEntryInfo {
  const char* name = "";  // Shift-JIS, stored with its terminating zero
  std::uint64_t bytes = 0;  // plain length (0 for a sub-directory)
  std::uint32_t attribute = 0;  // kArchiveDirectoryAttribute marks a sub-directory
  ArchiveEncoding encoding = ArchiveEncoding::Raw;  // ignored for sub-directories (stored as raw)
  std::uint8_t file_time[8] = {};  // carried as given
  const void* extra = nullptr;     // carried as given
  std::uint32_t extra_length = 0;
};

class ELARAArchiveWriter {
 public:
  explicit ELARAArchiveWriter(ESLFileObject& target, const ArchiveWriterOptions& options = {});
  virtual ~ELARAArchiveWriter();
  ELARAArchiveWriter(const ELARAArchiveWriter&) = delete;
  ELARAArchiveWriter& operator=(const ELARAArchiveWriter&) = delete;

  // Writes the prefix bytes and the container header at the target's position, then the root
  // directory listing `count` entries (`entries` may be null when `count` is 0).
  [[nodiscard]] EslResult Begin(const ArchiveEntryInfo* entries, std::uint32_t count);
  // Writes the next entry of the current directory, which must be a file: exactly its declared
  // `bytes`, read from `plain` at its current position; fewer bytes there fail.
  [[nodiscard]] EslResult WriteEntry(ESLFileObject& plain);
  // The same from memory; `size` must equal the declared `bytes`.
  [[nodiscard]] EslResult WriteEntry(const void* data, std::uint64_t size);
  // The next entry of the current directory must be a sub-directory: starts its "filedata"
  // record, writes its directory listing `count` entries and makes it the current directory.
  [[nodiscard]] EslResult BeginDirectory(const ArchiveEntryInfo* entries, std::uint32_t count);
  // Ends the current sub-directory once all of its entries are written.
  [[nodiscard]] EslResult EndDirectory();
  // Ends the archive once all of the root's entries are written. The target is left after the
  // archive's last byte.
  [[nodiscard]] EslResult Finish();

  // Called after each block of an entry's plain bytes has been stored (bytes so far, of the
  // entry's total). 0 goes on; any other value fails the entry with that value. The base
  // returns 0.
  virtual EslResult OnProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal);

 private:
  struct PendingEntry;
  struct Level;

  // Names present, extra bytes present when counted, known encodings, record within 2 GiB.
  static bool IsValidListing(const ArchiveEntryInfo* entries, std::uint32_t count);
  [[nodiscard]] EslResult WriteDirectory(const ArchiveEntryInfo* entries, std::uint32_t count,
                                         std::uint32_t dataStart);
  // The next entry of the current level, checked to be of the wanted kind; null if out of order.
  PendingEntry* NextEntry(bool directory);
  // Starts the entry's "filedata" record and stores its offset in the directory.
  [[nodiscard]] EslResult BeginEntryRecord(PendingEntry& entry);
  [[nodiscard]] EslResult StoreEntryData(const PendingEntry& entry, ESLFileObject& plain);
  [[nodiscard]] EslResult Fail(EslResult result);
  void PopLevel();

  EMCWriter writer_;
  ESLFileObject& target_;
  std::uint32_t prefixBytes_;
  EString password_;
  ElaraEncodeOptions codeOptions_;
  bool begun_ = false;
  bool failed_ = false;
  bool finished_ = false;
  Level* levels_ = nullptr;  // innermost first
  std::uint32_t depth_ = 0;
  std::unique_ptr<ESLFileObject> sink_;  // forwards coded bytes into the open record
  std::unique_ptr<ELARAEncodeContext> coder_;
  std::unique_ptr<ELARAEncodeContext> shuffler_;
};
