// Splices the input into an archive as the stored bytes of one entry and opens it. Layout: one
// byte whose low 2 bits pick the encoding (raw, elara_code, bshf_crypt, elara_crypt), 3 bytes of
// declared plain length (little-endian), one byte n and n password bytes (n <= 32), then the
// "filedata" record's bytes. A second, raw entry follows, so that decoders reading past the
// record meet real records as in an archive.
//
// Faults looked for besides memory errors and leaks: an entry that opens with a length other
// than declared, a coded entry that opens although its plain bytes do not give the stored check
// word, and the following entry not opening or reading wrong afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/heap.h"
#include "library/files/check_word.h"
#include "library/files/elara_archive.h"
#include "library/files/emc_writer.h"
#include "library/files/memory_file.h"

namespace {

constexpr ArchiveEncoding kEncodings[4] = {ArchiveEncoding::Raw, ArchiveEncoding::ElaraCode,
                                           ArchiveEncoding::BshfCrypt, ArchiveEncoding::ElaraCrypt};
constexpr std::uint8_t kFollowing[5] = {'n', 'e', 'x', 't', '!'};

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A directory entry named `name` with no extra bytes.
void PutEntry(std::vector<std::uint8_t>& out, std::uint64_t bytes, ArchiveEncoding encoding,
              std::uint64_t offset, char name) {
  PutLe(out, bytes, 8);
  PutLe(out, 0, 4);
  PutLe(out, static_cast<std::uint32_t>(encoding), 4);
  PutLe(out, offset, 8);
  PutLe(out, 0, 8);
  PutLe(out, 0, 4);
  PutLe(out, 2, 4);
  out.push_back(static_cast<std::uint8_t>(name));
  out.push_back(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > 0x1000000) return 0;
  const ArchiveEncoding encoding = kEncodings[data[0] & 3];
  const std::uint32_t declared = data[1] | data[2] << 8 | data[3] << 16;
  const std::size_t passwordLength = std::min<std::size_t>({data[4], 32, size - 5});
  const std::string password(reinterpret_cast<const char*>(data + 5), passwordLength);
  const std::uint8_t* stored = data + 5 + passwordLength;
  const auto storedBytes = static_cast<std::uint32_t>(size - 5 - passwordLength);

  // The directory holds two 42-byte entries; the records follow it.
  std::vector<std::uint8_t> directory;
  PutLe(directory, 2, 4);
  const std::uint64_t firstRecord = 16 + 4 + 2 * 42;
  PutEntry(directory, declared, encoding, firstRecord, 'e');
  PutEntry(directory, sizeof(kFollowing), ArchiveEncoding::Raw, firstRecord + 16 + storedBytes,
           'z');

  const std::size_t liveBlocks = eslHeapLiveBlockCount(nullptr);
  {
    EMemoryFile file;
    if (file.Create(0).Failed()) return 0;
    EMCWriter writer(file);
    if (writer.WriteHeader(kArchiveFileType, kArchiveFormatName).Failed() ||
        writer.BeginRecord("DirEntry").Failed() ||
        writer.Write(directory.data(), static_cast<std::uint32_t>(directory.size())).Failed() ||
        writer.EndRecord().Failed() || writer.BeginRecord("filedata").Failed() ||
        writer.Write(stored, storedBytes).Failed() || writer.EndRecord().Failed() ||
        writer.BeginRecord("filedata").Failed() ||
        writer.Write(kFollowing, sizeof(kFollowing)).Failed() || writer.Finish().Failed()) {
      return 0;
    }
    (void)file.Seek(0, SeekOrigin::Begin);

    ELARAArchive archive;
    if (archive.Open(&file).Failed()) __builtin_trap();
    const EslResult result = archive.OpenEntry("e", password.c_str());
    if (result.Succeeded()) {
      if (archive.GetLength() != declared) __builtin_trap();
      std::vector<std::uint8_t> plain(std::max(declared, storedBytes) + 16);
      (void)archive.Seek(0, SeekOrigin::Begin);
      const std::uint32_t got =
          archive.Read(plain.data(), static_cast<std::uint32_t>(plain.size()));
      if (encoding == ArchiveEncoding::Raw) {
        // A raw entry reads to the end of its record, which holds at least the declared length.
        if (got != storedBytes || got < declared) __builtin_trap();
      } else {
        CheckWord check;
        check.Add(plain.data(), got);
        if (got != declared || storedBytes < 4 || !check.Matches(stored + storedBytes - 4)) {
          __builtin_trap();
        }
      }
    } else if (result != EslGeneralError) {
      __builtin_trap();
    }
    // Whatever became of the first entry, the second opens and reads exactly.
    std::uint8_t following[sizeof(kFollowing) + 4] = {};
    if (archive.OpenEntry("Z", nullptr).Failed() ||
        archive.Read(following, sizeof(following)) != sizeof(kFollowing) ||
        std::memcmp(following, kFollowing, sizeof(kFollowing)) != 0) {
      __builtin_trap();
    }
    archive.Close();
  }
  if (eslHeapLiveBlockCount(nullptr) != liveBlocks) __builtin_trap();
  return 0;
}
