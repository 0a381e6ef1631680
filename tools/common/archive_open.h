// Opening an archive file for the tools, which find it either at the start of the file or two
// bytes in (the launcher's ".cgp" archives).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/files/elara_archive.h"
#include "tools/common/stdio_file.h"

namespace esl::tools {

enum class ArchiveOpenResult { Opened, FileUnreadable, NotAnArchive };

// True for a ".cgp" file name (letters folded).
[[nodiscard]] bool HasCgpName(const std::string& utf8Path);

// Opens `utf8Path` into `file` and `archive`: at `prefixBytes` when given, else at byte 0 and then
// byte 2 (byte 2 first for a ".cgp" name). Both objects are borrowed and must be closed ones.
[[nodiscard]] ArchiveOpenResult OpenArchiveFile(const std::string& utf8Path,
                                                std::optional<std::uint32_t> prefixBytes,
                                                StdioFile* file, ELARAArchive* archive);

}  // namespace esl::tools
