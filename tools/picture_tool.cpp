// picture: converts the system's pictures (bitmaps and NCF files with their "@" alpha companions)
// to PNG with alpha, and PNG back to bitmaps or NCF files.
//
//   picture to-png INPUT [-o OUTPUT]
//   picture to-bmp INPUT [-o OUTPUT] [--alpha auto|companion|32|none]
//   picture to-ncf INPUT [-o OUTPUT] [--alpha auto|companion|32|none]
//   picture info INPUT
//   ... --archive ARCHIVE ENTRY   (any command: the input is an entry of an archive)
//
// Exit status: 0 done, 1 usage error, 2 the input cannot be read or decoded, 3 an output cannot
// be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "graphics/image_loader.h"
#include "library/files/elara_archive.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tools/common/archive_open.h"
#include "tools/common/password.h"
#include "tools/common/picture_convert.h"
#include "tools/common/picture_png.h"
#include "tools/common/stdio_file.h"
#include "tools/common/version_option.h"

namespace {

using esl::tools::AlphaOutput;
using esl::tools::DecodedPicture;
using esl::tools::PictureFiles;
using esl::tools::PictureHeader;
namespace fs = std::filesystem;

// Helpers return one of these or 0, and some return -1 to mean "go on"; main passes any status of
// 0 or more straight out as the exit status.
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

// This is the full reference text, printed to standard output for --help; usage errors only point
// to it through UsageError.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: picture to-png INPUT [-o OUTPUT]\n"
      "       picture to-bmp INPUT [-o OUTPUT] [--alpha auto|companion|32|none]\n"
      "       picture to-ncf INPUT [-o OUTPUT] [--alpha auto|companion|32|none]\n"
      "       picture info INPUT\n"
      "       picture COMMAND ... --archive ARCHIVE ENTRY\n"
      "\n"
      "Pictures of up to 16777216 pixels (4096 x 4096) are converted; info reads only the\n"
      "header and takes any size. Bitmaps must be stored without compression.\n"
      "INPUT is a bitmap, an NCF file or a PNG; \"-\" reads standard input. A bitmap or NCF file\n"
      "brings its alpha companion (NAME@.bmp beside NAME.bmp) when there is one, and NAME.bmp\n"
      "falls back to NAME.ncf, as in the launcher.\n"
      "OUTPUT defaults to INPUT with the new extension (standard output when INPUT is \"-\");\n"
      "\"-\" writes standard output. Bitmaps and NCF files get their alpha as --alpha says:\n"
      "  auto       a companion when some pixel is not fully opaque (the default)\n"
      "  companion  always an 8-bit grey companion, NAME@.bmp or NAME@.ncf beside OUTPUT\n"
      "  32         one 32-bit bitmap with the alpha in its fourth bytes\n"
      "  none       no alpha\n"
      "With --archive, INPUT names an entry of ARCHIVE (folders separated by '/'; letters a-z\n"
      "match A-Z). Its password comes from --password-file FILE, --password-env NAME or\n"
      "ELARA_PASSWORD, never from the command line.\n"
      "Exit status: 0 done, 1 usage error, 2 input cannot be read or decoded,\n"
      "3 output cannot be written.\n",
      out);
}

// Prints the message and a pointer to --help on standard error and returns kExitUsage, so a caller
// can return the call's result directly.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "picture: %s\n", message.c_str());
  std::fputs("Try 'picture --help'.\n", stderr);
  return kExitUsage;
}

// Filled by ParseArguments: command and input are always set when it returns -1, and every other
// field keeps its default unless its option was given.
struct Options {
  std::string command;
  std::string input;
  std::string output;
  // Read only by to-bmp and to-ncf; Convert turns Auto into None when the decoded picture has no
  // alpha.
  AlphaOutput alpha = AlphaOutput::Auto;
  std::string archive;  // when set, input is an entry of this archive
  // Where the archive password comes from; only ReadArchiveEntry loads it, so it has an effect
  // only together with --archive.
  esl::tools::PasswordSource password;
};

// Parses the arguments; returns -1 to go on, or an exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  // Options may come before, between or after the two positional words; every argument not taken
  // as an option, including a lone "-", is collected here.
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Help is answered even after other arguments, and returns 0 rather than -1 so main exits
    // successfully without running a command.
    if (argument == "-h" || argument == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    // Any password on the command line is refused, including the --password=VALUE form, which
    // rfind at position 0 detects as a prefix.
    if (argument == "--password" || argument.rfind("--password=", 0) == 0) {
      return UsageError(
          "passwords are not taken from the command line; use --password-file, "
          "--password-env or ELARA_PASSWORD");
    }
    if (argument == "--archive" || argument == "--password-file" || argument == "--password-env") {
      // An option at the very end with no value is a usage error; otherwise ++i consumes the value
      // so it is not seen again as a positional word. A repeated option keeps its last value.
      if (i + 1 >= argc) return UsageError(argument + " needs a value");
      const std::string value = argv[++i];
      if (argument == "--archive") {
        options->archive = value;
      } else if (argument == "--password-file") {
        options->password.file = value;
      } else {
        options->password.variable = value;
      }
      continue;
    }
    // -o and --alpha take their values the same way; --alpha accepts exactly four words, and "32"
    // selects AlphaOutput::Embedded.
    if (argument == "-o" || argument == "--alpha") {
      if (i + 1 >= argc) return UsageError(argument + " needs a value");
      const std::string value = argv[++i];
      if (argument == "-o") {
        options->output = value;
      } else if (value == "auto") {
        options->alpha = AlphaOutput::Auto;
      } else if (value == "companion") {
        options->alpha = AlphaOutput::Companion;
      } else if (value == "32") {
        options->alpha = AlphaOutput::Embedded;
      } else if (value == "none") {
        options->alpha = AlphaOutput::None;
      } else {
        return UsageError("unknown --alpha value '" + value + "'");
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option '" + argument + "'");
    } else {
      positional.push_back(argument);
    }
  }
  // Example: "picture to-png a.bmp b.bmp" gives three positional words and fails here, so each
  // picture needs its own run.
  if (positional.size() != 2) return UsageError("expected a command and one INPUT");
  options->command = positional[0];
  options->input = positional[1];
  // The command is checked only after the count, so "picture foo" reports the count error, not an
  // unknown command.
  if (options->command != "to-png" && options->command != "to-bmp" &&
      options->command != "to-ncf" && options->command != "info") {
    return UsageError("unknown command '" + options->command + "'");
  }
  return -1;
}

// Reads the entry `entryPath` ("folder/name", UTF-8) of the archive named in the options.
int ReadArchiveEntry(const Options& options, std::vector<std::uint8_t>* bytes) {
  // The password is loaded before the archive is opened, so a bad password source fails with the
  // usage status 1 even when the archive itself is unreadable.
  const esl::tools::LoadedPassword password = esl::tools::LoadPassword(options.password);
  if (!password.ok) {
    std::fprintf(stderr, "picture: %s\n", password.error.c_str());
    return kExitUsage;
  }
  esl::tools::StdioFile file;
  ELARAArchive archive;
  // OpenArchiveFile fills both objects; file is declared before archive and so is destroyed after
  // it when this function returns.
  switch (esl::tools::OpenArchiveFile(options.archive, std::nullopt, &file, &archive)) {
    case esl::tools::ArchiveOpenResult::Opened:
      break;
    case esl::tools::ArchiveOpenResult::FileUnreadable:
      std::fprintf(stderr, "picture: cannot open %s: %s\n", options.archive.c_str(),
                   std::strerror(file.GetLastError()));
      return kExitInput;
    case esl::tools::ArchiveOpenResult::NotAnArchive:
      std::fprintf(stderr, "picture: %s is not a readable archive\n", options.archive.c_str());
      return kExitInput;
  }
  // Walks INPUT one folder at a time: "bg/sub/title.bmp" enters "bg", then "sub", and leaves
  // "title.bmp" in path. Each part is converted from UTF-8 to Shift JIS before the lookup.
  std::string path = options.input;
  for (std::size_t slash; (slash = path.find('/')) != std::string::npos; path.erase(0, slash + 1)) {
    const std::string folder = platform::Utf8ToShiftJis(path.substr(0, slash));
    // Empty parts, as from a leading "/" or "a//b", are skipped rather than entered as a folder.
    if (!folder.empty() && archive.EnterDirectory(folder.c_str()).Failed()) {
      std::fprintf(stderr, "picture: %s: no such folder in %s\n", options.input.c_str(),
                   options.archive.c_str());
      return kExitInput;
    }
  }
  const std::string name = platform::Utf8ToShiftJis(path);
  // Without a given password the entry is opened with a null key.
  const char* key = password.given ? password.shiftJis.c_str() : nullptr;
  // The name is looked up before the entry is opened, so a missing entry and an entry that will
  // not decode (damage or another password) get different messages.
  if (!archive.FindEntry(name.c_str())) {
    std::fprintf(stderr, "picture: %s: no such entry in %s\n", options.input.c_str(),
                 options.archive.c_str());
    return kExitInput;
  }
  if (archive.OpenEntry(name.c_str(), key, 0).Failed()) {
    std::fprintf(stderr, "picture: %s: cannot decode the entry (damaged, or another password)\n",
                 options.input.c_str());
    return kExitInput;
  }
  // The buffer is sized to the opened entry's length; the entry is closed before the read count is
  // compared, so a short read is reported as a cut entry.
  bytes->resize(archive.GetLength());
  const std::uint32_t got = archive.Read(bytes->data(), static_cast<std::uint32_t>(bytes->size()));
  (void)archive.CloseEntry();
  if (got != bytes->size()) {
    std::fprintf(stderr, "picture: %s: the entry is cut short\n", options.input.c_str());
    return kExitInput;
  }
  return -1;
}

// Reads all of standard input in 64 KiB chunks and fails as soon as the total would pass
// kMaxPictureFileBytes; it also fails when a read error is flagged.
bool ReadStandardInput(std::vector<std::uint8_t>* bytes) {
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), stdin)) > 0) {
    // The limit is tested before inserting, so bytes never grows beyond kMaxPictureFileBytes.
    if (bytes->size() + got > kMaxPictureFileBytes) return false;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end of input and on an error; ferror tells the two apart.
  return !std::ferror(stdin);
}

// Reads INPUT: an archive entry, a file by the launcher's rules, or standard input.
int ReadInput(const Options& options, DecodedPicture* picture) {
  const std::string& input = options.input;
  std::string error;
  bool decoded;
  // Bytes from an archive or from standard input go through the in-memory decoder with a null
  // second buffer of length 0; only a named file goes through LoadPictureFile.
  if (!options.archive.empty()) {
    std::vector<std::uint8_t> bytes;
    // -1 from ReadArchiveEntry means the bytes are ready; any other status is passed up unchanged.
    if (const int status = ReadArchiveEntry(options, &bytes); status >= 0) return status;
    decoded =
        esl::tools::DecodePictureBytes(bytes.data(), bytes.size(), nullptr, 0, picture, &error);
  } else if (input == "-") {
    std::vector<std::uint8_t> bytes;
    if (!ReadStandardInput(&bytes)) {
      std::fprintf(stderr, "picture: cannot read standard input: %s\n", std::strerror(errno));
      return kExitInput;
    }
    decoded =
        esl::tools::DecodePictureBytes(bytes.data(), bytes.size(), nullptr, 0, picture, &error);
  } else {
    decoded = esl::tools::LoadPictureFile(input, picture, &error);
  }
  // A decoding failure prints the decoder's own error text and uses the input status 2, like a
  // read failure.
  if (!decoded) {
    std::fprintf(stderr, "picture: %s: %s\n", input.c_str(), error.c_str());
    return kExitInput;
  }
  // A warning does not stop the conversion; it is printed and the picture is used as decoded.
  if (!picture->warning.empty()) {
    std::fprintf(stderr, "picture: %s: warning: %s\n", input.c_str(), picture->warning.c_str());
  }
  return -1;
}

// The flush makes buffered bytes reach the pipe or file now, so a write error that only appears on
// flushing still turns the result false.
bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// Writes `path` through a temporary file in its folder, renamed over it once complete: a failed
// write leaves what was there, and a link at `path` is replaced, not written through. Reports
// failures itself.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // "-" bypasses the temporary file, so writing to standard output is not replaced in one step.
  if (path == "-") {
    if (WriteStandardOutput(bytes)) return true;
    std::fprintf(stderr, "picture: cannot write standard output: %s\n", std::strerror(errno));
    return false;
  }
  const fs::path target(path);
  // A bare name such as "out.png" has an empty parent, so the temporary goes in ".", the same
  // folder as the target, and the rename below stays within one folder.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::random_device random;
  fs::path temporary;
  std::FILE* file = nullptr;
  // Up to 16 random names are tried. "x" in the mode makes fopen fail with EEXIST rather than open
  // an existing file, so a name clash tries a new name, and any other error (a missing folder, for
  // example) ends the loop with errno intact.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof(name), ".picture-%08x.part", static_cast<unsigned>(random()));
    temporary = folder / name;
    file = std::fopen(temporary.c_str(), "wbx");
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    std::fprintf(stderr, "picture: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // From here until the temporary is renamed or removed, an interrupt deletes it; both exits below
  // clear the registration with nullptr.
  platform::RemoveOnInterrupt(temporary.c_str());
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                 platform::FlushToDisk(file);
  // errno is saved right after the write and flush because fclose may change it; when only fclose
  // fails, its own errno is used instead.
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  std::error_code renamed;
  // The rename runs only after a complete, flushed write, so the target holds either its old
  // contents or the whole new file.
  if (written) fs::rename(temporary, target, renamed);
  // On either failure the temporary is removed; the message uses the rename's error text when the
  // rename was the step that failed.
  if (!written || renamed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    platform::RemoveOnInterrupt(nullptr);
    std::fprintf(stderr, "picture: cannot write %s: %s\n", path.c_str(),
                 renamed ? renamed.message().c_str() : std::strerror(error));
    return false;
  }
  platform::RemoveOnInterrupt(nullptr);
  return true;
}

// INPUT with its extension (from the last "." of the file name) replaced.
std::string DefaultOutput(const std::string& input, const char* extension) {
  // "-" maps to "-", so converting standard input writes standard output unless -o says otherwise.
  if (input == "-") return "-";
  const std::size_t slash = input.find_last_of('/');
  const std::size_t dot = input.rfind('.');
  // A dot counts only after the last slash: "a/b.bmp" becomes "a/b.png", "dir.v2/pic" becomes
  // "dir.v2/pic.png", and "pic" becomes "pic.png".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? input.substr(0, dot) : input) + extension;
}

// Tells the picture's size and alpha from its header; no pixel is decoded.
int Info(const Options& options) {
  PictureHeader header;
  std::string error;
  bool read;
  // Archive entries and standard input are read fully into memory before the header is parsed; a
  // named file is passed to ReadPictureFileHeader by name.
  if (!options.archive.empty() || options.input == "-") {
    std::vector<std::uint8_t> bytes;
    if (!options.archive.empty()) {
      if (const int status = ReadArchiveEntry(options, &bytes); status >= 0) return status;
    } else if (!ReadStandardInput(&bytes)) {
      std::fprintf(stderr, "picture: cannot read standard input: %s\n", std::strerror(errno));
      return kExitInput;
    }
    read = esl::tools::ReadPictureHeader(bytes.data(), bytes.size(), &header, &error);
  } else {
    read = esl::tools::ReadPictureFileHeader(options.input, &header, &error);
  }
  if (!read) {
    std::fprintf(stderr, "picture: %s: %s\n", options.input.c_str(), error.c_str());
    return kExitInput;
  }
  // Example output: "a.bmp: 640 x 480, with alpha".
  std::printf("%s: %d x %d, %s\n", options.input.c_str(), header.width, header.height,
              header.alpha ? "with alpha" : "no alpha");
  return 0;
}

int Convert(const Options& options, const DecodedPicture& picture) {
  // Only to-ncf can reach the last branch, because main returns early for info and ParseArguments
  // rejects every other command.
  const char* extension = options.command == "to-png"   ? ".png"
                          : options.command == "to-bmp" ? ".bmp"
                                                        : ".ncf";
  // -o wins; otherwise the input's name with the new extension, and for an archive entry only its
  // last part: "bg/title.bmp" with to-png gives "title.png".
  const std::string output =
      !options.output.empty() ? options.output
      : options.archive.empty()
          ? DefaultOutput(options.input, extension)
          // An entry's picture lands in the working folder, under the entry's own name.
          : DefaultOutput(options.input.substr(options.input.find_last_of('/') + 1), extension);
  // Overwriting the input file is refused whether the name comes from -o or from the default
  // (to-png on "a.png" gives "a.png"); archive entries and standard output are exempt.
  if (options.archive.empty() && output == options.input && output != "-") {
    return UsageError("the output would replace the input; name another with -o");
  }
  std::string error;
  PictureFiles files;
  // Every encoding step works in memory before anything is written, so an encoding failure returns
  // status 3 without creating an output file.
  if (options.command == "to-png") {
    if (!esl::tools::EncodePng(picture.image, &files.picture, &error)) {
      std::fprintf(stderr, "picture: %s\n", error.c_str());
      return kExitOutput;
    }
  } else {
    AlphaOutput alpha = options.alpha;
    // Auto on an opaque picture becomes None, so no companion is made; Auto on a picture with
    // alpha is passed on unchanged to EncodeBitmapFiles.
    if (!picture.hasAlpha && alpha == AlphaOutput::Auto) alpha = AlphaOutput::None;
    bool made = esl::tools::EncodeBitmapFiles(picture.image, alpha, &files, &error);
    // to-ncf first builds the same bitmap files, then compresses them; a bitmap failure skips the
    // compression.
    if (made && options.command == "to-ncf") made = esl::tools::CompressFilesToNcf(&files, &error);
    if (!made) {
      std::fprintf(stderr, "picture: %s\n", error.c_str());
      return kExitOutput;
    }
  }
  std::string companionPath;
  // A companion path is needed only when the encoder produced companion bytes. Standard output
  // cannot carry a second file, and CompanionPath gives an empty path for a name without an
  // extension; both cases become usage errors.
  if (!files.companion.empty()) {
    companionPath = output == "-" ? std::string() : esl::tools::CompanionPath(output);
    if (companionPath.empty()) {
      return UsageError(
          "the alpha companion needs an OUTPUT file name with an extension "
          "(or use --alpha 32 or --alpha none)");
    }
  }
  // The picture is written before its companion; if the companion write fails, the picture already
  // written stays in place and the status is 3.
  if (!WriteFile(output, files.picture) ||
      (!companionPath.empty() && !WriteFile(companionPath, files.companion))) {
    return kExitOutput;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Version first, then parsing. info returns before ReadInput, so it never decodes pixels and
  // takes pictures of any size.
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  Options options;
  if (const int status = ParseArguments(argc, argv, &options); status >= 0) return status;
  if (options.command == "info") return Info(options);
  DecodedPicture picture;
  if (const int status = ReadInput(options, &picture); status >= 0) return status;
  return Convert(options, picture);
}
