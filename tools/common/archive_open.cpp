/*
 * Opens an archive by trying start offsets in turn on one borrowed file, stopping at the first
 * offset where the archive opens. An explicit prefix is the only offset tried; otherwise the
 * extension decides which of 0 and kCgpPrefixBytes comes first.
 */
#include "tools/common/archive_open.h"

#include <filesystem>
#include <vector>

#include "library/files/elara_archive_writer.h"
#include "tools/common/archive_names.h"

namespace esl::tools {

bool HasCgpName(const std::string& utf8Path) {
  const std::string extension = std::filesystem::path(utf8Path).extension().string();
  return NamesMatchFolded(extension, ".cgp");
}

ArchiveOpenResult OpenArchiveFile(const std::string& utf8Path,
                                  std::optional<std::uint32_t> prefixBytes, StdioFile* file,
                                  ELARAArchive* archive) {
  if (!file->OpenForReading(utf8Path.c_str())) return ArchiveOpenResult::FileUnreadable;
  std::vector<std::uint32_t> offsets;
  if (prefixBytes) {
    offsets = {*prefixBytes};
  } else if (HasCgpName(utf8Path)) {
    offsets = {kCgpPrefixBytes, 0};
  } else {
    offsets = {0, kCgpPrefixBytes};
  }
  for (const std::uint32_t offset : offsets) {
    // The seek must land exactly on the offset, so a file shorter than the prefix skips that
    // offset; after a failed Open the next offset is tried on the same file.
    if (file->Seek(static_cast<std::int32_t>(offset), SeekOrigin::Begin) == offset &&
        archive->Open(file).Succeeded()) {
      return ArchiveOpenResult::Opened;
    }
  }
  return ArchiveOpenResult::NotAnArchive;
}

}  // namespace esl::tools
