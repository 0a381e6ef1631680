// Sections: encodings; directory levels; opening and closing; directory reading; entries; the
// file-object operations.
#include "library/files/elara_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "library/core/heap.h"
#include "library/files/check_word.h"
#include "library/files/elara_decode_context.h"
#include "platform/virtual_memory.h"

namespace {

std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::uint64_t LoadLe64(const std::uint8_t* bytes) {
  return std::uint64_t{LoadLe32(bytes)} | std::uint64_t{LoadLe32(bytes + 4)} << 32;
}

// Directory objects live on the library heap like every other library allocation.
template <typename T>
T* NewOnHeap() {
  void* memory = eslHeapAllocate(nullptr, sizeof(T), 0);
  return memory ? new (memory) T : nullptr;
}

template <typename T>
void DeleteOnHeap(T* object) {
  if (!object) return;
  object->~T();
  (void)eslHeapFree(nullptr, object);
}

// Entries from this size on have their memory populated before decoding. Smaller ones share
// pages that are mostly present already.
constexpr std::uint32_t kPopulateEntryBytes = 32768;

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool NamesMatch(const EString& stored, const char* wanted) {
  const std::size_t length = stored.Length();
  for (std::size_t i = 0; i < length; ++i) {
    if (wanted[i] == '\0' || FoldCase(stored[i]) != FoldCase(wanted[i])) return false;
  }
  return wanted[length] == '\0';
}

// A decoded entry: a memory file that the decoder fills in place, saving a copy of every byte.
class LoadedEntryFile : public EMemoryFile {
 public:
  // The owned buffer (Create's capacity).
  std::uint8_t* Space() { return buffer; }
  // The first `bytes` of the buffer become the data.
  void SetFilled(std::uint32_t bytes) { length = bytes; }
};

}  // namespace

// --- Encodings ---------------------------------------------------------------------------------

const char* GetEncodingName(std::uint32_t encoding) {
  switch (static_cast<ArchiveEncoding>(encoding)) {
    case ArchiveEncoding::Raw:
      return "raw";
    case ArchiveEncoding::ElaraCode:
      return "elara_code";
    case ArchiveEncoding::BshfCrypt:
      return "bshf_crypt";
    case ArchiveEncoding::ElaraCrypt:
      return "elara_crypt";
  }
  return nullptr;
}

bool ParseEncodingName(const char* name, ArchiveEncoding* encoding) {
  if (!name) return false;
  for (const ArchiveEncoding candidate :
       {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode, ArchiveEncoding::BshfCrypt,
        ArchiveEncoding::ElaraCrypt}) {
    if (std::strcmp(name, GetEncodingName(static_cast<std::uint32_t>(candidate))) == 0) {
      *encoding = candidate;
      return true;
    }
  }
  return false;
}

// --- Directory levels --------------------------------------------------------------------------

ArchiveDirectory::~ArchiveDirectory() {
  for (std::size_t i = 0; i < entries.GetSize(); ++i) {
    DeleteOnHeap(static_cast<ArchiveEntry*>(entries.GetAt(i)));
  }
}

void ELARAArchive::PopDirectory() {
  ArchiveDirectory* level = directory_stack;
  if (!level) return;
  directory_stack = level->parent;
  if (level->entered_record) (void)EMCFile::LeaveRecord();
  DeleteOnHeap(level);
}

std::uint32_t ELARAArchive::GetSubDirectoryDepth() const {
  std::uint32_t depth = 0;
  for (const ArchiveDirectory* level = directory_stack; level; level = level->parent) {
    if (level->entered_record) ++depth;
  }
  return depth;
}

// --- Opening and closing -----------------------------------------------------------------------

ELARAArchive::~ELARAArchive() {
  Close();
  ReleaseDecoders();
}

void ELARAArchive::ReleaseDecoders() {
  FileObjectLock hold(*this);
  delete code_context;
  code_context = nullptr;
  delete shuffle_context;
  shuffle_context = nullptr;
}

EslResult ELARAArchive::Open(ESLFileObject* newSource, const ArchiveDirectory* entries) {
  FileObjectLock hold(*this);
  Close();
  if (entries) return EslNotSupported;
  if (EMCFile::Open(newSource).Failed()) return EslGeneralError;
  // An empty bottom level under the root, so that every level has a parent to return to.
  directory_stack = NewOnHeap<ArchiveDirectory>();
  if (!directory_stack || ReadDirectory(false).Failed()) {
    Close();
    return EslGeneralError;
  }
  return EslSuccess;
}

void ELARAArchive::Close() {
  FileObjectLock hold(*this);
  (void)CloseEntry();
  while (directory_stack) PopDirectory();
  EMCFile::Close();
}

// --- Directory reading -------------------------------------------------------------------------

std::uint64_t ELARAArchive::GetRecordReachableLength() const {
  if (!record_stack) return 0;
  return std::min(record_stack->length, record_stack->end - record_stack->base);
}

std::uint64_t ELARAArchive::GetRecordBytesLeft() {
  if (!record_stack) return 0;
  const std::uint64_t position = EMCFile::GetPosition();
  const std::uint64_t reachable = GetRecordReachableLength();
  return position < reachable ? reachable - position : 0;
}

EslResult ELARAArchive::ReadDirectory(bool enteredRecord) {
  if (EMCFile::EnterRecord(nullptr).Failed()) return EslGeneralError;
  ArchiveDirectory* level = NewOnHeap<ArchiveDirectory>();
  // Every failure below leaves the "DirEntry" record and drops the partial level.
  auto fail = [&]() {
    DeleteOnHeap(level);
    (void)EMCFile::LeaveRecord();
    return EslGeneralError;
  };
  if (!level || std::memcmp(GetRecordTag(), kDirectoryRecordTag, 8) != 0) return fail();

  // The record comes in blocks rather than field by field: each field was a read of the file,
  // about 80 for every opening of a directory of 26 entries.
  std::uint8_t block[4096];
  std::uint32_t blockNext = 0;
  std::uint32_t blockEnd = 0;
  // What is left of the record: the block's unread bytes and what the file still holds.
  auto bytesLeft = [&]() -> std::uint64_t { return blockEnd - blockNext + GetRecordBytesLeft(); };
  auto readExactly = [&](void* destination, std::uint64_t bytes) {
    if (bytes > bytesLeft()) return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    while (bytes > 0) {
      if (blockNext == blockEnd) {
        if (bytes >= sizeof block) {
          return EMCFile::Read(out, static_cast<std::uint32_t>(bytes)) == bytes;
        }
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof block, GetRecordBytesLeft());
        blockEnd = EMCFile::Read(block, static_cast<std::uint32_t>(wanted));
        blockNext = 0;
        if (blockEnd == 0) return false;
      }
      const auto taken =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, blockEnd - blockNext));
      std::memcpy(out, block + blockNext, taken);
      blockNext += taken;
      out += taken;
      bytes -= taken;
    }
    return true;
  };
  std::uint8_t countBytes[4];
  if (!readExactly(countBytes, 4)) return fail();
  const std::uint32_t count = LoadLe32(countBytes);
  // Each entry takes at least its fixed fields, so a count the record cannot hold is refused
  // before anything is read or allocated for it.
  if (count > bytesLeft() / kDirectoryEntryFixedBytes) return fail();

  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntry* entry = NewOnHeap<ArchiveEntry>();
    if (!entry) return fail();
    if (!level->entries.Add(entry)) {
      DeleteOnHeap(entry);
      return fail();
    }
    std::uint8_t fixed[36];
    if (!readExactly(fixed, sizeof(fixed))) return fail();
    entry->bytes = LoadLe64(fixed);
    entry->attribute = LoadLe32(fixed + 8);
    entry->encoding = LoadLe32(fixed + 12);
    entry->offset = LoadLe64(fixed + 16);
    std::memcpy(entry->file_time, fixed + 24, 8);
    entry->extra_length = LoadLe32(fixed + 32);
    // The extra bytes and the name length field after them must still fit the record.
    if (entry->extra_length > bytesLeft() || bytesLeft() - entry->extra_length < 4) {
      return fail();
    }
    if (entry->extra_length > 0) {
      if (!entry->extra.Resize(entry->extra_length) ||
          !readExactly(entry->extra.Data(), entry->extra_length)) {
        return fail();
      }
    }
    std::uint8_t nameLength[4];
    if (!readExactly(nameLength, 4)) return fail();
    entry->name_length = LoadLe32(nameLength);
    if (entry->name_length > bytesLeft()) return fail();
    if (!entry->name.Resize(entry->name_length) ||
        !readExactly(entry->name.Data(), entry->name_length)) {
      return fail();
    }
    // The name ends at its first zero byte, or after its M bytes.
    const std::size_t end =
        std::find(entry->name.Data(), entry->name.Data() + entry->name_length, '\0') -
        entry->name.Data();
    if (!entry->name.Resize(end)) return fail();
  }
  (void)EMCFile::LeaveRecord();
  level->parent = directory_stack;
  level->entered_record = enteredRecord;
  directory_stack = level;
  return EslSuccess;
}

const ArchiveEntry* ELARAArchive::FindEntry(const char* name) {
  FileObjectLock hold(*this);
  if (!directory_stack || !name) return nullptr;
  for (std::uint32_t i = 0; i < directory_stack->GetCount(); ++i) {
    const ArchiveEntry& entry = directory_stack->GetEntry(i);
    if (NamesMatch(entry.name, name)) return &entry;
  }
  return nullptr;
}

EslResult ELARAArchive::EnterDirectory(const char* name) {
  FileObjectLock hold(*this);
  const ArchiveEntry* entry = FindEntry(name);
  if (!entry) return EslGeneralError;
  for (std::uint32_t i = 0;; ++i) {
    if (&directory_stack->GetEntry(i) == entry) return EnterDirectoryAt(i);
  }
}

EslResult ELARAArchive::EnterDirectoryAt(std::uint32_t index) {
  FileObjectLock hold(*this);
  (void)CloseEntry();
  if (!directory_stack || index >= directory_stack->GetCount()) return EslGeneralError;
  const ArchiveEntry& entry = directory_stack->GetEntry(index);
  if (!entry.IsDirectory() || GetSubDirectoryDepth() >= kMaxDirectoryDepth) {
    return EslGeneralError;
  }
  if (EnterEntryRecord(entry).Failed()) return EslGeneralError;
  if (ReadDirectory(true).Failed()) {
    (void)EMCFile::LeaveRecord();
    return EslGeneralError;
  }
  return EslSuccess;
}

EslResult ELARAArchive::LeaveDirectory() {
  FileObjectLock hold(*this);
  (void)CloseEntry();
  if (!directory_stack || !directory_stack->entered_record) return EslGeneralError;
  PopDirectory();
  return EslSuccess;
}

// --- Entries -----------------------------------------------------------------------------------

EslResult ELARAArchive::EnterEntryRecord(const ArchiveEntry& entry) {
  // Positions reach the source through 32-bit seeks; a seek that stops short means the offset
  // lies outside the level.
  if (entry.offset > 0x7FFFFFFF) return EslGeneralError;
  const auto offset = static_cast<std::uint32_t>(entry.offset);
  if (EMCFile::Seek(static_cast<std::int32_t>(offset), SeekOrigin::Begin) != offset) {
    return EslGeneralError;
  }
  return EMCFile::EnterRecord(nullptr);
}

EslResult ELARAArchive::OpenEntry(const char* name, const char* password, std::uint32_t streaming) {
  FileObjectLock hold(*this);
  (void)CloseEntry();
  if (streaming != 0) return EslNotSupported;
  const ArchiveEntry* entry = FindEntry(name);
  if (!entry) return EslGeneralError;
  for (std::uint32_t i = 0;; ++i) {
    if (&directory_stack->GetEntry(i) == entry) return OpenEntryAt(i, password, streaming);
  }
}

EslResult ELARAArchive::OpenEntryAt(std::uint32_t index, const char* password,
                                    std::uint32_t streaming) {
  FileObjectLock hold(*this);
  (void)CloseEntry();
  // Decoding while reading is not offered; entries are always loaded whole.
  if (streaming != 0) return EslNotSupported;
  if (!directory_stack || index >= directory_stack->GetCount()) return EslGeneralError;
  const ArchiveEntry& entry = directory_stack->GetEntry(index);
  // Entries beyond 4 GiB cannot be delivered through 32-bit lengths.
  if (entry.IsDirectory() || (entry.bytes >> 32) != 0) return EslGeneralError;
  if (EnterEntryRecord(entry).Failed()) return EslGeneralError;

  if (entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::Raw)) {
    // A raw entry is its record; a length beyond the record is a damaged directory.
    if (entry.bytes > GetRecordReachableLength()) {
      (void)EMCFile::LeaveRecord();
      return EslGeneralError;
    }
    current_entry = &entry;
    return EslSuccess;
  }
  const EslResult result = LoadCodedEntry(entry, password);
  if (result.Failed()) {
    (void)EMCFile::LeaveRecord();
    return result;
  }
  current_entry = &entry;
  return EslSuccess;
}

EslResult ELARAArchive::LoadCodedEntry(const ArchiveEntry& entry, const char* password) {
  // The record must hold the check word; a shorter one would have its own header bytes taken
  // for it.
  const std::uint64_t stored = GetRecordReachableLength();
  if (stored < CheckWord::kBytes) return EslGeneralError;
  const std::uint64_t streamBytes = stored - CheckWord::kBytes;
  // A shuffle only moves bits, so its stream is at least as long as the plain bytes.
  const std::uint64_t largestPlain =
      entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::BshfCrypt)
          ? streamBytes
          : streamBytes * kCodedExpansionLimit + kCodedExpansionSlack;
  if (entry.bytes > largestPlain) return EslGeneralError;

  // The contexts read the archive's source from the record's first data byte on, in 64 KiB
  // blocks that may run past the record; decoding stops once the entry's bytes are produced.
  const bool coded = entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::ElaraCode) ||
                     entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::ElaraCrypt);
  const bool shuffled = entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::BshfCrypt) ||
                        entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::ElaraCrypt);
  if (!coded && !shuffled) return EslGeneralError;
  // The contexts stay with the archive: their tables (megabytes of models, the shuffle's
  // permutations for the password) are reset or kept for the next entry instead of rebuilt.
  ELARADecodeContext* shuffler = nullptr;
  ELARADecodeContext* coder = nullptr;
  if (shuffled) {
    if (!shuffle_context) shuffle_context = new ELARADecodeContext(kArchiveContextInputSize);
    shuffler = shuffle_context;
    if (!shuffler) return EslGeneralError;
    shuffler->AttachFile(source);
    shuffler->ResetBitBuffer();
    if (shuffler->PrepareShuffle(password).Failed()) return EslGeneralError;
  }
  if (coded) {
    if (!code_context) code_context = new ELARADecodeContext(kArchiveContextInputSize);
    coder = code_context;
    if (!coder) return EslGeneralError;
    if (shuffler) {
      coder->AttachContext(shuffler);
    } else {
      coder->AttachFile(source);
    }
    coder->ResetBitBuffer();
    if (coder->PrepareArchiveCode().Failed()) return EslGeneralError;
  }
  ELARADecodeContext& decoder = coder ? *coder : *shuffler;

  const auto total = static_cast<std::uint32_t>(entry.bytes);
  // Sized to the entry, so that loading never reallocates.
  std::unique_ptr<LoadedEntryFile> file(new LoadedEntryFile);
  if (!file || file->Create(total).Failed()) return EslGeneralError;
  std::uint8_t* space = file->Space();
  // Every byte is written below: take the pages in one call rather than a fault each.
  if (total >= kPopulateEntryBytes) platform::PopulateForWriting(space, total);
  CheckWord check;
  std::uint32_t done = 0;
  while (done < total) {
    const std::uint32_t wanted = std::min(total - done, kEntryChunkBytes);
    if (decoder.Decode(space + done, wanted) != wanted) return EslGeneralError;
    check.Add(space + done, wanted);
    done += wanted;
    const EslResult progress = OnProgress(done, total);
    if (progress.Failed()) return progress;
  }
  // Nothing is left to borrow once the entry is loaded.
  if (coder) coder->AttachFile(nullptr);
  if (shuffler) shuffler->AttachFile(nullptr);

  std::uint8_t storedCheck[CheckWord::kBytes];
  (void)EMCFile::Seek(-static_cast<std::int32_t>(CheckWord::kBytes), SeekOrigin::End);
  if (EMCFile::Read(storedCheck, CheckWord::kBytes) != CheckWord::kBytes ||
      !check.Matches(storedCheck)) {
    return EslGeneralError;
  }
  file->SetFilled(total);
  (void)file->Seek(0, SeekOrigin::Begin);
  loaded_file = file.release();
  return EslSuccess;
}

EslResult ELARAArchive::CloseEntry() {
  FileObjectLock hold(*this);
  if (current_entry) {
    current_entry = nullptr;
    (void)EMCFile::LeaveRecord();
  }
  delete loaded_file;
  loaded_file = nullptr;
  return EslSuccess;
}

EslResult ELARAArchive::OnProgress(std::uint32_t, std::uint32_t) { return EslSuccess; }

// --- File-object operations --------------------------------------------------------------------

ESLFileObject* ELARAArchive::Duplicate() {
  FileObjectLock hold(*this);
  return loaded_file ? loaded_file->Duplicate() : EMCFile::Duplicate();
}

std::uint32_t ELARAArchive::Read(void* destination, std::uint32_t bytes) {
  FileObjectLock hold(*this);
  return loaded_file ? loaded_file->Read(destination, bytes) : EMCFile::Read(destination, bytes);
}

std::uint32_t ELARAArchive::GetLength() {
  FileObjectLock hold(*this);
  if (loaded_file) return loaded_file->GetLength();
  if (current_entry) return static_cast<std::uint32_t>(current_entry->bytes);
  return EMCFile::GetLength();
}

std::uint32_t ELARAArchive::Seek(std::int32_t offset, SeekOrigin origin) {
  FileObjectLock hold(*this);
  return loaded_file ? loaded_file->Seek(offset, origin) : EMCFile::Seek(offset, origin);
}

std::uint32_t ELARAArchive::GetPosition() {
  FileObjectLock hold(*this);
  return loaded_file ? loaded_file->GetPosition() : EMCFile::GetPosition();
}
