// Sections: the record sink; levels; directories; entry data; the public calls.
#include "library/files/elara_archive_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "library/core/heap.h"
#include "library/files/check_word.h"
#include "library/files/memory_file.h"

namespace {

// Plain bytes are read and coded in blocks of this size.
constexpr std::uint32_t kPlainBlockBytes = 65536;
// A directory record must stay within what the container writer can address.
constexpr std::uint64_t kMaxDirectoryBytes = 0x7FFFFFFF;

// Writes `value` little-endian, least significant byte first: 0x12345678 becomes 78 56 34 12.
void StoreLe32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 64-bit form of StoreLe32: byte i holds bits 8i to 8i+7.
void StoreLe64(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// --- The record sink ---------------------------------------------------------------------------

// Hands an encode context's output to the container writer, into the record that is open.
class RecordSink : public ESLFileObject {
 public:
  explicit RecordSink(EMCWriter& writer) : writer_(writer) {}

  // Reports either every byte as taken or 0. A partial write by the container writer therefore
  // reaches the encode context as a failed write of the whole block.
  std::uint32_t Write(const void* data, std::uint32_t bytes) override {
    return writer_.Write(data, bytes).Succeeded() ? bytes : 0;
  }
  // The sink only passes writes through. Reads, seeks, length and position all report 0, and it
  // cannot be duplicated.
  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t GetLength() override { return 0; }
  std::uint32_t Seek(std::int32_t, SeekOrigin) override { return 0; }
  std::uint32_t GetPosition() override { return 0; }

 private:
  EMCWriter& writer_;
};

// Owns one library-heap block and frees it on every return path of StoreEntryData. `data` is null
// when allocation fails, and the caller checks for that.
struct HeapBlock {
  explicit HeapBlock(std::size_t size) : data(static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, size, 0))) {}
  ~HeapBlock() { (void)eslHeapFree(nullptr, data); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  std::uint8_t* data;
};

}  // namespace

// --- Levels ------------------------------------------------------------------------------------

struct ELARAArchiveWriter::PendingEntry {
  std::uint64_t bytes;
  bool directory;
  ArchiveEncoding encoding;
  // Sits 16 bytes into the entry's fixed part, after bytes (8), attribute (4) and encoding (4).
  // BeginEntryRecord overwrites this field once the record's place is known.
  std::uint32_t offsetFieldAt;  // body offset of the entry's offset field in its "DirEntry"
};

struct ELARAArchiveWriter::Level {
  Level* parent;
  PendingEntry* entries;  // library heap
  std::uint32_t count;
  // Indexes the entry that the next WriteEntry or BeginDirectory call must match. Entries are
  // taken strictly in listing order.
  std::uint32_t next;       // entries started so far
  std::uint32_t dataStart;  // body offset that the entries' offsets count from
};

ELARAArchiveWriter::ELARAArchiveWriter(ESLFileObject& target, const ArchiveWriterOptions& options)
    : writer_(target),
      target_(target),
      prefixBytes_(options.prefixBytes),
      codeOptions_(options.codeOptions) {
  // The password is copied. If the copy fails, the writer is marked failed, so Begin refuses with
  // EslInvalidParameter.
  if (options.password && !password_.Assign(options.password, std::strlen(options.password))) {
    failed_ = true;
  }
}

// Frees the levels an unfinished write left behind. It writes nothing to the target.
ELARAArchiveWriter::~ELARAArchiveWriter() {
  while (levels_) PopLevel();
}

// Requires a current level. It unlinks the innermost level and frees both its entry array and the
// level itself.
void ELARAArchiveWriter::PopLevel() {
  Level* level = levels_;
  levels_ = level->parent;
  --depth_;
  (void)eslHeapFree(nullptr, level->entries);
  (void)eslHeapFree(nullptr, level);
}

// The failure is sticky: NextEntry, EndDirectory and Finish all refuse once `failed_` is set.
EslResult ELARAArchiveWriter::Fail(EslResult result) {
  failed_ = true;
  return result;
}

EslResult ELARAArchiveWriter::OnProgress(std::uint64_t, std::uint64_t) { return EslSuccess; }

// --- Directories -------------------------------------------------------------------------------

bool ELARAArchiveWriter::IsValidListing(const ArchiveEntryInfo* entries, std::uint32_t count) {
  // A null `entries` is accepted only with `count` 0, where the record holds just the count word.
  if (count > 0 && !entries) return false;
  std::uint64_t recordBytes = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const ArchiveEntryInfo& info = entries[i];
    if (!info.name || (info.extra_length > 0 && !info.extra)) return false;
    // Sub-directories skip the encoding check because WriteDirectory stores their encoding as 0.
    if (!(info.attribute & kArchiveDirectoryAttribute) && !GetEncodingName(static_cast<std::uint32_t>(info.encoding))) {
      return false;
    }
    // Adds the size each entry will take in the record. For example, name "A" with no extra bytes
    // adds 40 + 0 + 2 = 42, so a one-entry listing is 46 bytes.
    recordBytes += kDirectoryEntryFixedBytes + std::uint64_t{info.extra_length} +
                   std::strlen(info.name) + 1;
    // The limit is checked after every entry, so the 64-bit sum cannot overflow before it is
    // rejected.
    if (recordBytes > kMaxDirectoryBytes) return false;
  }
  return true;
}

EslResult ELARAArchiveWriter::WriteDirectory(const ArchiveEntryInfo* entries, std::uint32_t count,
                                             std::uint32_t dataStart) {
  // The level is pushed before its record is written. A later write failure therefore leaves it on
  // the stack, and the destructor frees it.
  auto* level = static_cast<Level*>(eslHeapAllocate(nullptr, sizeof(Level), 0));
  auto* pending = static_cast<PendingEntry*>(
      eslHeapAllocate(nullptr, sizeof(PendingEntry) * std::size_t{count}, 0));
  if (!level || !pending) {
    (void)eslHeapFree(nullptr, level);
    (void)eslHeapFree(nullptr, pending);
    return Fail(EslGeneralError);
  }
  *level = Level{levels_, pending, count, 0, dataStart};
  levels_ = level;
  ++depth_;

  std::uint8_t countBytes[4];
  StoreLe32(countBytes, count);
  if (writer_.BeginRecord("DirEntry").Failed() || writer_.Write(countBytes, 4).Failed()) {
    return Fail(EslGeneralError);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const ArchiveEntryInfo& info = entries[i];
    const bool directory = (info.attribute & kArchiveDirectoryAttribute) != 0;
    // A sub-directory is listed with 0 bytes and encoding 0 (raw), whatever the caller's listing
    // holds.
    const std::uint32_t encoding = directory ? 0 : static_cast<std::uint32_t>(info.encoding);
    const auto nameBytes = static_cast<std::uint32_t>(std::strlen(info.name) + 1);
    // The body offset is taken before this entry's fixed bytes are written, so +16 lands on its
    // offset field.
    pending[i] = PendingEntry{directory ? 0 : info.bytes, directory, info.encoding,
                              writer_.GetBodyOffset() + 16};
    // These 36 bytes plus the 4-byte name length make up kDirectoryEntryFixedBytes (40). The write
    // order here matches the layout the reader expects.
    std::uint8_t fixed[36];
    StoreLe64(fixed, directory ? 0 : info.bytes);
    StoreLe32(fixed + 8, info.attribute);
    StoreLe32(fixed + 12, encoding);
    StoreLe64(fixed + 16, 0);  // filled in when the entry's record is written
    std::memcpy(fixed + 24, info.file_time, 8);
    StoreLe32(fixed + 32, info.extra_length);
    std::uint8_t nameLength[4];
    StoreLe32(nameLength, nameBytes);
    if (writer_.Write(fixed, sizeof(fixed)).Failed() ||
        (info.extra_length > 0 && writer_.Write(info.extra, info.extra_length).Failed()) ||
        writer_.Write(nameLength, 4).Failed() || writer_.Write(info.name, nameBytes).Failed()) {
      return Fail(EslGeneralError);
    }
  }
  if (writer_.EndRecord().Failed()) return Fail(EslGeneralError);
  return EslSuccess;
}

ELARAArchiveWriter::PendingEntry* ELARAArchiveWriter::NextEntry(bool directory) {
  // Returns null without advancing when the writer has failed or finished, when every entry of the
  // level is started, or when the next entry is of the other kind.
  if (failed_ || finished_ || !levels_ || levels_->next >= levels_->count) return nullptr;
  PendingEntry& entry = levels_->entries[levels_->next];
  return entry.directory == directory ? &entry : nullptr;
}

EslResult ELARAArchiveWriter::BeginEntryRecord(PendingEntry& entry) {
  std::uint32_t recordOffset = 0;
  if (writer_.BeginRecord("filedata", &recordOffset).Failed()) return Fail(EslGeneralError);
  std::uint8_t offset[8];
  // Offsets are relative to the listing level. A record starting at body offset 5000 in a
  // sub-directory whose data starts at 4200 is stored as 800; at the root, where dataStart is 0,
  // the body offset is stored unchanged.
  StoreLe64(offset, recordOffset - levels_->dataStart);
  if (writer_.Overwrite(entry.offsetFieldAt, offset, sizeof(offset)).Failed()) {
    return Fail(EslGeneralError);
  }
  // The index advances only after the offset field has been patched.
  ++levels_->next;
  return EslSuccess;
}

// --- Entry data --------------------------------------------------------------------------------

EslResult ELARAArchiveWriter::StoreEntryData(const PendingEntry& entry, ESLFileObject& plain) {
  const bool coded = entry.encoding == ArchiveEncoding::ElaraCode ||
                     entry.encoding == ArchiveEncoding::ElaraCrypt;
  const bool shuffled = entry.encoding == ArchiveEncoding::BshfCrypt ||
                        entry.encoding == ArchiveEncoding::ElaraCrypt;
  // The sink and both contexts are created on first use and reused by later entries.
  if (!sink_) sink_.reset(new RecordSink(writer_));
  if (coded && !coder_) coder_.reset(new ELARAEncodeContext);
  if (shuffled && !shuffler_) shuffler_.reset(new ELARAEncodeContext);
  HeapBlock block(kPlainBlockBytes);
  // Returns without calling Fail; WriteEntry marks the failure on the way out.
  if (!sink_ || (coded && !coder_) || (shuffled && !shuffler_) || !block.data) {
    return EslGeneralError;
  }

  // An empty password is passed as null, which selects the decoder's default password.
  const char* password = password_.IsEmpty() ? nullptr : password_.c_str();
  if (shuffled) {
    shuffler_->AttachFile(sink_.get());
    if (shuffler_->PrepareShuffle(password).Failed()) return EslGeneralError;
  }
  // For elara_crypt the chain is coder, then shuffler, then sink, so the coded bytes are shuffled
  // before they reach the record. The shuffler is prepared first.
  if (coded) {
    if (shuffled) {
      coder_->AttachContext(shuffler_.get());
    } else {
      coder_->AttachFile(sink_.get());
    }
    if (coder_->PrepareArchiveCode(codeOptions_).Failed()) return EslGeneralError;
  }
  // The head of the chain, or null for raw entries, whose bytes go straight into the record.
  ELARAEncodeContext* encoder = coded ? coder_.get() : shuffled ? shuffler_.get() : nullptr;

  CheckWord check;
  std::uint64_t done = 0;
  // For a 150,000-byte entry the blocks are 65,536, 65,536 and 18,928 bytes, with progress
  // reported after each. A zero-byte entry skips the loop, but if coded it still gets Finish and a
  // check word.
  while (done < entry.bytes) {
    const auto wanted =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.bytes - done, kPlainBlockBytes));
    if (plain.Read(block.data, wanted) != wanted) return EslGeneralError;
    // The check word covers the plain bytes, not the stored ones.
    check.Add(block.data, wanted);
    const EslResult stored =
        encoder ? encoder->Encode(block.data, wanted) : writer_.Write(block.data, wanted);
    if (stored.Failed()) return EslGeneralError;
    done += wanted;
    const EslResult progress = OnProgress(done, entry.bytes);
    // A non-zero progress value is returned as is; WriteEntry then records it through Fail.
    if (progress.Failed()) return progress;
  }
  // Raw entries get no check word.
  if (encoder) {
    // Finishing the byte code also finishes the shuffle it feeds.
    if (encoder->Finish().Failed() ||
        writer_.Write(check.Bytes(), CheckWord::kBytes).Failed()) {
      return EslGeneralError;
    }
  }
  // Closes the entry's "filedata" record.
  return writer_.EndRecord();
}

// --- The public calls --------------------------------------------------------------------------

EslResult ELARAArchiveWriter::Begin(const ArchiveEntryInfo* entries, std::uint32_t count) {
  // Begin can succeed only once. An invalid listing is refused before anything is written.
  if (begun_ || failed_ || !IsValidListing(entries, count)) return EslInvalidParameter;
  begun_ = true;
  static constexpr std::uint8_t kZeros[16] = {};
  // The prefix goes straight to the target, ahead of the container header, in steps of up to 16
  // zero bytes; kCgpPrefixBytes (2) takes one step.
  for (std::uint32_t left = prefixBytes_; left > 0;) {
    const std::uint32_t step = std::min<std::uint32_t>(left, sizeof(kZeros));
    if (target_.Write(kZeros, step) != step) return Fail(EslGeneralError);
    left -= step;
  }
  if (writer_.WriteHeader(kArchiveFileType, kArchiveFormatName).Failed()) {
    return Fail(EslGeneralError);
  }
  // The root's entry offsets count from the start of the container body, so dataStart is 0.
  const EslResult result = WriteDirectory(entries, count, 0);
  return result.Failed() ? Fail(result) : result;
}

EslResult ELARAArchiveWriter::WriteEntry(ESLFileObject& plain) {
  PendingEntry* entry = NextEntry(false);
  // Tells a writer that has already failed apart from a call made out of order.
  if (!entry) return failed_ ? EslGeneralError : EslInvalidParameter;
  if (BeginEntryRecord(*entry).Failed()) return EslGeneralError;
  const EslResult result = StoreEntryData(*entry, plain);
  return result.Failed() ? Fail(result) : result;
}

EslResult ELARAArchiveWriter::WriteEntry(const void* data, std::uint64_t size) {
  const PendingEntry* entry = NextEntry(false);
  if (!entry) return failed_ ? EslGeneralError : EslInvalidParameter;
  // Checked before anything is written, so a wrong size leaves the writer unchanged. The size must
  // also fit the memory view's 32-bit length.
  if (size != entry->bytes || size > 0xFFFFFFFF || (size > 0 && !data)) {
    return EslInvalidParameter;
  }
  EMemoryFile view;
  if (view.OpenView(data, static_cast<std::uint32_t>(size)).Failed()) return EslInvalidParameter;
  return WriteEntry(view);
}

EslResult ELARAArchiveWriter::BeginDirectory(const ArchiveEntryInfo* entries,
                                             std::uint32_t count) {
  PendingEntry* entry = NextEntry(true);
  // Each level below the root adds one open record around its entries' records.
  if (!entry || depth_ > kMaxWrittenDirectoryDepth || !IsValidListing(entries, count)) {
    // Misuse returns EslInvalidParameter without marking the writer failed.
    return failed_ ? EslGeneralError : EslInvalidParameter;
  }
  if (BeginEntryRecord(*entry).Failed()) return EslGeneralError;
  // The sub-directory's offsets count from its record's first data byte.
  const EslResult result = WriteDirectory(entries, count, writer_.GetBodyOffset());
  return result.Failed() ? Fail(result) : result;
}

EslResult ELARAArchiveWriter::EndDirectory() {
  if (failed_) return EslGeneralError;
  // `depth_` counts the root as 1, so depth_ < 2 means no sub-directory is open. Every listed
  // entry must also have been written.
  if (finished_ || depth_ < 2 || levels_->next < levels_->count) return EslInvalidParameter;
  PopLevel();
  // Closes the sub-directory's "filedata" record, which BeginEntryRecord opened.
  if (writer_.EndRecord().Failed()) return Fail(EslGeneralError);
  return EslSuccess;
}

EslResult ELARAArchiveWriter::Finish() {
  if (failed_) return EslGeneralError;
  // Finish requires every sub-directory to be ended (only the root level left) and every root
  // entry to be written.
  if (finished_ || depth_ != 1 || levels_->next < levels_->count) return EslInvalidParameter;
  PopLevel();
  // `finished_` is set before the container is finished, so further calls are refused even if that
  // step fails.
  finished_ = true;
  if (writer_.Finish().Failed()) return Fail(EslGeneralError);
  return EslSuccess;
}
