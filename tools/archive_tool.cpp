// archive: lists, extracts, creates and tests ELARA archives (".ela", and ".cgp" files whose
// archive starts 2 bytes in), in the manner of tar and unzip.
//
// Sections: usage and options; opening archives; walking levels; list; test; extract; create;
// main.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "library/files/elara_archive.h"
#include "library/files/elara_archive_writer.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tools/common/archive_names.h"
#include "tools/common/archive_open.h"
#include "tools/common/password.h"
#include "tools/common/progress_bar.h"
#include "tools/common/stdio_file.h"
#include "tools/common/version_option.h"

namespace {

namespace fs = std::filesystem;
using esl::tools::PasswordSource;
using esl::tools::Printable;
using esl::tools::ProgressBar;
using esl::tools::StdioFile;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitSomeFailed = 2;
constexpr int kExitArchive = 3;

// Work shorter than this shows no progress bar.
constexpr std::uint64_t kProgressMinimumBytes = 4u << 20;
constexpr std::uint32_t kCopyBlockBytes = 65536;

// --- Usage and options -------------------------------------------------------------------------

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: archive list|l    ARCHIVE\n"
      "       archive test|t    ARCHIVE [NAMES...]\n"
      "       archive extract|x ARCHIVE [-C FOLDER] [--overwrite] [NAMES...]\n"
      "       archive create|c  ARCHIVE [--encoding ENCODING] FILES...\n"
      "\n"
      "list     shows each entry's size, encoding and name (folders end in '/').\n"
      "test     decodes every entry (or the NAMES given) and checks its check word.\n"
      "extract  writes every entry (or the NAMES given, with what they hold) into FOLDER\n"
      "         (default: the current folder), created when missing. Entries whose names\n"
      "         could leave FOLDER are refused; each file appears only once it has decoded\n"
      "         and passed its check word. Existing files are kept unless --overwrite is\n"
      "         given; of two entries with one name the first is kept (the last with\n"
      "         --overwrite).\n"
      "create   writes a new archive of FILES; a folder becomes a sub-directory entry with\n"
      "         everything in it. ENCODING is raw, elara_code (the default), bshf_crypt or\n"
      "         elara_crypt. Coded entries hold at most 268435448 bytes: a larger file is\n"
      "         stored raw, or refused when its encoding was given. Links to folders,\n"
      "         dangling links, FIFOs, sockets and devices are skipped with a notice.\n"
      "NAMES are paths inside the archive, such as 'cg/start_n.bmp'; letters a-z match A-Z.\n"
      "\n"
      "Options:\n"
      "  -C FOLDER              extract into FOLDER\n"
      "  --overwrite            extract over existing files\n"
      "  --encoding ENCODING    how create stores the FILES after it (several may be given)\n"
      "  --prefix-bytes N       the archive starts N bytes into the file\n"
      "  --cgp                  the same as --prefix-bytes 2 (implied by a .cgp name)\n"
      "  --password-file FILE   the password is the first line of FILE\n"
      "  --password-env NAME    the password is in the environment variable NAME\n"
      "  -v, --verbose          name each entry as it is extracted or created\n"
      "  -h, --help             show this text\n"
      "Without a password option the password comes from ELARA_PASSWORD when it is set; it\n"
      "is never taken from the command line. Without a prefix option, reading tries the\n"
      "archive at byte 0 and at byte 2.\n"
      "\n"
      "Exit status: 0 done, 1 usage error, 2 some entries failed, were refused or not found,\n"
      "3 the archive cannot be read or written.\n",
      out);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "archive: %s\n", message.c_str());
  std::fputs("Try 'archive --help'.\n", stderr);
  return kExitUsage;
}

enum class Command { List, Test, Extract, Create };

struct Options {
  Command command = Command::List;
  std::string archive;
  std::string folder = ".";
  std::vector<std::string> operands;  // NAMES or FILES
  // How each FILE is stored: the --encoding given last before it (elara_code before any).
  std::vector<ArchiveEncoding> operandEncodings;
  std::vector<bool> operandEncodingGiven;  // an --encoding came before the FILE
  std::optional<std::uint32_t> prefixBytes;
  PasswordSource password;
  bool verbose = false;
  bool overwrite = false;
};

std::optional<Command> ParseCommand(const std::string& word) {
  if (word == "list" || word == "l") return Command::List;
  if (word == "test" || word == "t") return Command::Test;
  if (word == "extract" || word == "x") return Command::Extract;
  if (word == "create" || word == "c") return Command::Create;
  return std::nullopt;
}

// Parses the arguments; returns -1 to go on, or an exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  std::vector<ArchiveEncoding> positionalEncodings;
  std::vector<bool> positionalEncodingGiven;
  ArchiveEncoding encoding = ArchiveEncoding::ElaraCode;
  bool encodingGiven = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      positional.push_back(argument);
      positionalEncodings.push_back(encoding);
      positionalEncodingGiven.push_back(encodingGiven);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      PrintUsage(stdout);
      return kExitOk;
    } else if (argument == "-v" || argument == "--verbose") {
      options->verbose = true;
    } else if (argument == "--overwrite") {
      options->overwrite = true;
    } else if (argument == "--cgp") {
      options->prefixBytes = kCgpPrefixBytes;
    } else if (argument == "--password" || argument.rfind("--password=", 0) == 0) {
      return UsageError(
          "passwords are not taken from the command line, where other users can see them; "
          "use --password-file, --password-env or ELARA_PASSWORD");
    } else if (argument == "-C" || argument == "--encoding" || argument == "--prefix-bytes" ||
               argument == "--password-file" || argument == "--password-env") {
      if (i + 1 >= argc) return UsageError(argument + " needs a value");
      const std::string value = argv[++i];
      if (argument == "-C") {
        options->folder = value;
      } else if (argument == "--encoding") {
        if (!ParseEncodingName(value.c_str(), &encoding)) {
          return UsageError("unknown encoding '" + value +
                            "' (raw, elara_code, bshf_crypt or elara_crypt)");
        }
        encodingGiven = true;
      } else if (argument == "--prefix-bytes") {
        if (value.empty() || value.size() > 6 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
          return UsageError("--prefix-bytes needs a byte count below 1000000");
        }
        options->prefixBytes = static_cast<std::uint32_t>(std::stoul(value));
      } else if (argument == "--password-file") {
        options->password.file = value;
      } else {
        options->password.variable = value;
      }
    } else {
      return UsageError("unknown option '" + argument + "'");
    }
  }
  if (!options->password.file.empty() && !options->password.variable.empty()) {
    return UsageError("give either --password-file or --password-env, not both");
  }
  if (positional.empty()) return UsageError("no command given");
  const std::optional<Command> command = ParseCommand(positional[0]);
  if (!command) return UsageError("unknown command '" + positional[0] + "'");
  options->command = *command;
  if (positional.size() < 2) return UsageError("no archive given");
  options->archive = positional[1];
  options->operands.assign(positional.begin() + 2, positional.end());
  options->operandEncodings.assign(positionalEncodings.begin() + 2, positionalEncodings.end());
  options->operandEncodingGiven.assign(positionalEncodingGiven.begin() + 2,
                                       positionalEncodingGiven.end());
  if (options->command == Command::List && !options->operands.empty()) {
    return UsageError("list takes no names");
  }
  if (options->command == Command::Create && options->operands.empty()) {
    return UsageError("create needs files to store");
  }
  return -1;
}

std::string EncodingText(std::uint32_t encoding) {
  if (const char* name = GetEncodingName(encoding)) return name;
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", encoding);
  return text;
}

// --- Opening archives --------------------------------------------------------------------------

// An archive whose loading feeds a progress bar.
class ToolArchive : public ELARAArchive {
 public:
  EslResult OnProgress(std::uint32_t bytesDone, std::uint32_t) override {
    if (bar) bar->Advance(bytesDone - reported, label);
    reported = bytesDone;
    return EslSuccess;
  }
  // Starts the count for the next entry.
  void Track(ProgressBar* progress, const std::string& name) {
    bar = progress;
    label = name;
    reported = 0;
  }

  ProgressBar* bar = nullptr;
  std::string label;
  std::uint32_t reported = 0;
  std::uint64_t sourceBytes = 0;  // of the archive file
};

// Keeps a walk through the directory levels of a damaged archive finite. Each sub-directory
// record is walked at most once: entries that share a record, or lead back to a level being
// walked, would make the walk grow without end. Each file's record is read for one entry only,
// so the bytes written stay within what the archive holds. And a walk visits no more entries
// than the archive has room for (each takes kDirectoryEntryFixedBytes or more of it).
class WalkGuard {
 public:
  explicit WalkGuard(const ToolArchive& archive)
      : entriesLeft_(archive.sourceBytes / kDirectoryEntryFixedBytes + 1) {}

  // Before entering the sub-directory `entry` of the current level: false when its record was
  // walked before in this walk.
  bool MayEnter(const ArchiveEntry& entry) {
    // Where the record starts, relative to the root level's first data byte.
    const std::uint64_t record = bases_.back() + entry.offset;
    if (!walked_.insert(record).second) return false;
    bases_.push_back(record + kEmcRecordHeaderSize);
    return true;
  }
  // After entering failed, or after leaving the level again.
  void Left() { bases_.pop_back(); }
  // Before reading the file `entry` of the current level: false when its record was read (or
  // walked as a folder) before in this walk.
  bool MayRead(const ArchiveEntry& entry) {
    return walked_.insert(bases_.back() + entry.offset).second;
  }
  // Counts the entries of a level about to be walked; false (for good) once the walk has met
  // more entries than the archive could hold.
  bool Count(std::uint32_t entries) {
    if (exhausted_ || entries > entriesLeft_) {
      exhausted_ = true;
      return false;
    }
    entriesLeft_ -= entries;
    return true;
  }
  bool Exhausted() const { return exhausted_; }

 private:
  std::vector<std::uint64_t> bases_{0};
  std::set<std::uint64_t> walked_;
  std::uint64_t entriesLeft_;
  bool exhausted_ = false;
};

constexpr char kSharedRecordText[] = "damaged folder (its record is listed more than once)";
constexpr char kSharedDataText[] = "damaged entry (its data is listed more than once)";
constexpr char kOutgrownText[] =
    "the archive is damaged: its folders list more entries than it has room for";

// Opens the archive (see OpenArchiveFile). Reports failures itself.
bool OpenArchive(const Options& options, StdioFile* file, ToolArchive* archive) {
  switch (esl::tools::OpenArchiveFile(options.archive, options.prefixBytes, file, archive)) {
    case esl::tools::ArchiveOpenResult::Opened:
      archive->sourceBytes = file->GetLength();
      return true;
    case esl::tools::ArchiveOpenResult::FileUnreadable:
      std::fprintf(stderr, "archive: cannot open %s: %s\n", Printable(options.archive).c_str(),
                   std::strerror(file->GetLastError()));
      return false;
    case esl::tools::ArchiveOpenResult::NotAnArchive:
      break;
  }
  std::fprintf(stderr, "archive: %s is not a readable ELARA archive\n",
               Printable(options.archive).c_str());
  return false;
}

bool LoadPasswordOrReport(const Options& options, std::string* password) {
  const esl::tools::LoadedPassword loaded = esl::tools::LoadPassword(options.password);
  if (!loaded.ok) {
    std::fprintf(stderr, "archive: %s\n", loaded.error.c_str());
    return false;
  }
  *password = loaded.shiftJis;
  return true;
}

// --- Walking levels ----------------------------------------------------------------------------

// The UTF-8 path of an entry inside the archive, for messages and for matching NAMES.
std::string JoinPath(const std::string& parent, const EString& name) {
  const std::string utf8 = platform::ShiftJisToUtf8(std::string_view(name.c_str(), name.Length()));
  return parent.empty() ? utf8 : parent + "/" + utf8;
}

// Which entries the NAMES select: an entry whose path matches a name, and everything inside a
// selected folder. Without names every entry is selected. Remembers which names matched.
class Selection {
 public:
  explicit Selection(const std::vector<std::string>& names) : names_(names) {}
  bool IsSelected(const std::string& path) {
    if (names_.empty()) return true;
    bool selected = false;
    for (const std::string& name : names_) {
      std::string wanted = name;
      while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
      if (esl::tools::NamesMatchFolded(path, wanted)) {
        matched_.insert(name);
        selected = true;
      }
    }
    return selected;
  }
  // Reports the names that matched nothing; their count.
  int ReportUnmatched() const {
    int unmatched = 0;
    for (const std::string& name : names_) {
      if (matched_.count(name)) continue;
      std::fprintf(stderr, "archive: %s: not found in the archive\n", Printable(name).c_str());
      ++unmatched;
    }
    return unmatched;
  }

 private:
  std::vector<std::string> names_;
  std::set<std::string> matched_;
};

// Enters the sub-directory at `index` of the current level for a walk; reports a failure
// (when `failures` is not null) and returns false.
bool EnterForWalk(ELARAArchive& archive, WalkGuard& guard, std::uint32_t index,
                  const std::string& path, int* failures) {
  const char* problem = nullptr;
  if (!guard.MayEnter(archive.GetCurrentDirectory()->GetEntry(index))) {
    problem = kSharedRecordText;
  } else if (archive.EnterDirectoryAt(index).Failed()) {
    guard.Left();
    problem = "damaged folder";
  }
  if (!problem) return true;
  if (failures) {
    std::fprintf(stderr, "archive: %s/: %s\n", Printable(path).c_str(), problem);
    ++*failures;
  }
  return false;
}

// Counts the current level against the walk's bound; reports the damage once (when `failures`
// is not null) and returns false when the walk must stop.
bool CountForWalk(ELARAArchive& archive, WalkGuard& guard, int* failures) {
  if (guard.Exhausted()) return false;
  if (guard.Count(archive.GetCurrentDirectory()->GetCount())) return true;
  if (failures) {
    std::fprintf(stderr, "archive: %s\n", kOutgrownText);
    ++*failures;
  }
  return false;
}

// Calls `visit(entry, index, path, selected)` for each entry of the current level and, depth
// first, of the sub-directories below it; a selected folder selects what it holds. A folder that
// cannot be entered is reported and counted in `failures` (skipped quietly when it is null).
template <typename Visit>
void WalkLevel(ELARAArchive& archive, WalkGuard& guard, const std::string& parent,
               bool parentSelected, Selection& selection, int* failures, Visit&& visit) {
  if (!CountForWalk(archive, guard, failures)) return;
  const ArchiveDirectory* level = archive.GetCurrentDirectory();
  for (std::uint32_t i = 0; i < level->GetCount() && !guard.Exhausted(); ++i) {
    const ArchiveEntry& entry = level->GetEntry(i);
    const std::string path = JoinPath(parent, entry.name);
    const bool selected = selection.IsSelected(path) || parentSelected;
    if (!visit(entry, i, path, selected) || !entry.IsDirectory()) continue;
    if (!EnterForWalk(archive, guard, i, path, failures)) continue;
    WalkLevel(archive, guard, path, selected, selection, failures, visit);
    (void)archive.LeaveDirectory();
    guard.Left();
  }
}

// The plain bytes of the selected files, for the progress bar.
std::uint64_t SelectedBytes(ToolArchive& archive, const std::vector<std::string>& names) {
  Selection selection(names);
  std::uint64_t total = 0;
  WalkGuard guard(archive);
  WalkLevel(archive, guard, "", false, selection, nullptr,
            [&](const ArchiveEntry& entry, std::uint32_t, const std::string&, bool selected) {
              if (selected && !entry.IsDirectory()) total += entry.bytes;
              return true;
            });
  return total;
}

// Set once a coded entry failed its check word: the password may be what is wrong.
bool checkWordFailed = false;

// Why an entry failed to open, as far as its directory entry tells.
std::string OpenFailure(const ArchiveEntry& entry) {
  if (!GetEncodingName(entry.encoding)) return "unknown encoding " + EncodingText(entry.encoding);
  if ((entry.bytes >> 32) != 0) return "declares an absurd size";
  if (entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::Raw)) {
    return "damaged entry";
  }
  checkWordFailed = true;
  return "damaged entry, absurd size, or wrong password (the check word does not match)";
}

// After check-word failures with no password given, says how to give one.
void HintPassword(const std::string& password) {
  if (!checkWordFailed || !password.empty()) return;
  std::fputs(
      "archive: no password was given (--password-file FILE, --password-env NAME or "
      "ELARA_PASSWORD); the archive's default password was tried\n",
      stderr);
}

// --- List --------------------------------------------------------------------------------------

int RunList(const Options& options) {
  StdioFile file;
  ToolArchive archive;
  if (!OpenArchive(options, &file, &archive)) return kExitArchive;
  Selection all({});
  int failures = 0;
  WalkGuard guard(archive);
  WalkLevel(archive, guard, "", false, all, &failures,
            [&](const ArchiveEntry& entry, std::uint32_t, const std::string& path, bool) {
              if (entry.IsDirectory()) {
                std::printf("%12s  %-11s  %s/\n", "-", "folder", Printable(path).c_str());
              } else {
                std::printf("%12llu  %-11s  %s\n", static_cast<unsigned long long>(entry.bytes),
                            EncodingText(entry.encoding).c_str(), Printable(path).c_str());
              }
              return true;
            });
  return failures > 0 ? kExitSomeFailed : kExitOk;
}

// --- Test --------------------------------------------------------------------------------------

int RunTest(const Options& options) {
  std::string password;
  if (!LoadPasswordOrReport(options, &password)) return kExitUsage;
  StdioFile file;
  ToolArchive archive;
  if (!OpenArchive(options, &file, &archive)) return kExitArchive;
  ProgressBar bar(stderr, SelectedBytes(archive, options.operands), kProgressMinimumBytes);
  Selection selection(options.operands);
  int failures = 0;
  int passed = 0;
  std::vector<std::uint8_t> block(kCopyBlockBytes);
  WalkGuard guard(archive);
  WalkLevel(
      archive, guard, "", false, selection, &failures,
      [&](const ArchiveEntry& entry, std::uint32_t index, const std::string& path, bool selected) {
        if (!selected || entry.IsDirectory()) return true;
        if (!guard.MayRead(entry)) {
          ++failures;
          bar.Clear();
          std::fprintf(stderr, "archive: %s: %s\n", Printable(path).c_str(), kSharedDataText);
          return true;
        }
        archive.Track(&bar, Printable(path));
        bool good = archive.OpenEntryAt(index, password.c_str()).Succeeded();
        // Raw entries have no check word: at least all their bytes must be there.
        std::uint64_t left = good ? archive.GetLength() : 0;
        while (good && left > 0) {
          const auto step =
              static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyBlockBytes));
          good = archive.Read(block.data(), step) == step;
          left -= step;
        }
        (void)archive.CloseEntry();
        if (entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::Raw)) {
          bar.Advance(entry.bytes, Printable(path));
        }
        if (good) {
          ++passed;
          if (options.verbose) {
            bar.Clear();
            std::printf("ok      %s\n", Printable(path).c_str());
          }
        } else {
          ++failures;
          bar.Clear();
          std::fprintf(stderr, "archive: %s: %s\n", Printable(path).c_str(),
                       OpenFailure(entry).c_str());
        }
        return true;
      });
  bar.Clear();
  failures += selection.ReportUnmatched();
  HintPassword(password);
  std::printf("%d entries ok, %d failed\n", passed, failures);
  return failures > 0 ? kExitSomeFailed : kExitOk;
}

// --- Extract -----------------------------------------------------------------------------------

constexpr char kTemporaryPrefix[] = ".archive-";
constexpr char kTemporarySuffix[] = ".part";

// A temporary file in `folder` that nothing else uses, locked while it is written and removed if
// the program is interrupted; empty when none could be made (errno tells why).
fs::path CreateTemporary(const fs::path& folder, StdioFile* file) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%08x%s", kTemporaryPrefix, static_cast<unsigned>(random()),
                  kTemporarySuffix);
    const fs::path path = folder / name;
    if (file->CreateForWriting(path.c_str(), true)) {
      (void)platform::LockStreamFile(file->GetStream());
      platform::RemoveOnInterrupt(path.c_str());
      return path;
    }
    if (file->GetLastError() != EEXIST) break;
  }
  errno = file->GetLastError();
  return {};
}

// Removes a temporary file that is no longer wanted.
void RemoveTemporary(const fs::path& temporary) {
  std::error_code error;
  fs::remove(temporary, error);
  platform::RemoveOnInterrupt(nullptr);
}

// Removes the temporary files in `folder` whose writers are gone (interrupted or killed).
void RemoveAbandonedTemporaries(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kTemporaryPrefix, 0) != 0 || name.size() < sizeof(kTemporarySuffix) ||
        name.compare(name.size() - (sizeof(kTemporarySuffix) - 1), std::string::npos,
                     kTemporarySuffix) != 0) {
      continue;
    }
    (void)platform::RemoveAbandonedFile(it->path().c_str());
  }
}

// Writes the open entry to `target` through a temporary name in the same folder, renamed only
// once every byte is written and on the disk; an existing file is replaced only when `replace`.
// Reports failures itself.
bool WriteEntryFile(ELARAArchive& archive, const fs::path& target, bool replace,
                    const std::string& shown) {
  StdioFile output;
  const fs::path temporary = CreateTemporary(target.parent_path(), &output);
  if (temporary.empty()) {
    std::fprintf(stderr, "archive: %s: cannot create a file in %s: %s\n", shown.c_str(),
                 Printable(target.parent_path().string()).c_str(), std::strerror(errno));
    return false;
  }
  std::vector<std::uint8_t> block(kCopyBlockBytes);
  std::uint64_t left = archive.GetLength();
  std::string problem;
  while (problem.empty() && left > 0) {
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyBlockBytes));
    if (archive.Read(block.data(), step) != step) {
      problem = "damaged entry (its data ends early)";
    } else if (output.Write(block.data(), step) != step) {
      problem = std::strerror(output.GetLastError());
    }
    left -= step;
  }
  if (problem.empty() && !platform::FlushToDisk(output.GetStream())) problem = std::strerror(errno);
  if (!output.Close() && problem.empty()) problem = std::strerror(output.GetLastError());
  if (problem.empty()) {
    std::error_code error;
    if (replace) {
      fs::rename(temporary, target, error);
    } else if (!platform::RenameWithoutReplacing(temporary.c_str(), target.c_str())) {
      error = std::error_code(errno, std::generic_category());
    }
    if (error == std::errc::file_exists) {
      problem = "exists already; not replaced (use --overwrite)";
    } else if (error) {
      problem = "cannot write " + Printable(target.string()) + ": " + error.message();
    }
  }
  if (!problem.empty()) {
    RemoveTemporary(temporary);
    std::fprintf(stderr, "archive: %s: %s\n", shown.c_str(), problem.c_str());
    return false;
  }
  platform::RemoveOnInterrupt(nullptr);
  return true;
}

// Makes `folder` (a sub-directory entry's) exist as a real folder, not a link to elsewhere.
bool PrepareFolder(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (fs::is_directory(status)) return true;
  const std::string shown = Printable(folder.string());
  if (fs::is_symlink(status)) {
    std::fprintf(stderr, "archive: %s/: refused: a link is where this folder goes\n",
                 shown.c_str());
    return false;
  }
  if (fs::exists(status)) {
    std::fprintf(stderr, "archive: %s/: refused: a file that is not a folder is in the way\n",
                 shown.c_str());
    return false;
  }
  if (!fs::create_directory(folder, error) || error) {
    std::fprintf(
        stderr, "archive: %s/: cannot create the folder: %s\n", shown.c_str(),
        (error ? error : std::error_code(EEXIST, std::generic_category())).message().c_str());
    return false;
  }
  return true;
}

// Makes every folder of `components` exist below `root`, each a real folder.
bool EnsureFolders(const fs::path& root, const std::vector<std::string>& components) {
  fs::path folder = root;
  for (const std::string& component : components) {
    folder /= component;
    if (!PrepareFolder(folder)) return false;
  }
  return true;
}

struct ExtractState {
  ToolArchive& archive;
  const Options& options;
  const std::string& password;
  Selection& selection;
  ProgressBar& bar;
  fs::path root;
  WalkGuard guard;
  int failures = 0;
  std::set<fs::path> written = {};       // folders that received files
  std::set<fs::path> writtenFiles = {};  // files this run extracted
};

// Extracts the selected entries of the current level into root/components. `refusedBy` names
// the refused folder above, if any: nothing below it is written.
void ExtractLevel(ExtractState& state, const std::string& parent, bool parentSelected,
                  const std::vector<std::string>& components, const std::string& refusedBy) {
  ToolArchive& archive = state.archive;
  if (!CountForWalk(archive, state.guard, &state.failures)) return;
  const ArchiveDirectory* level = archive.GetCurrentDirectory();
  for (std::uint32_t i = 0; i < level->GetCount() && !state.guard.Exhausted(); ++i) {
    const ArchiveEntry& entry = level->GetEntry(i);
    const std::string path = JoinPath(parent, entry.name);
    const std::string shown = Printable(path);
    const bool selected = state.selection.IsSelected(path) || parentSelected;
    const esl::tools::PathComponent component = esl::tools::EntryNameToPathComponent(
        std::string_view(entry.name.c_str(), entry.name.Length()));
    std::vector<std::string> inner = components;
    inner.push_back(component.utf8);

    if (entry.IsDirectory()) {
      std::string innerRefusedBy = refusedBy;
      if (refusedBy.empty() && !component.ok) {
        innerRefusedBy = shown;
        if (selected) {
          std::fprintf(stderr, "archive: %s/: refused: %s\n", shown.c_str(),
                       component.reason.c_str());
          ++state.failures;
        }
      }
      if (selected && innerRefusedBy.empty() && !EnsureFolders(state.root, inner)) {
        ++state.failures;
        continue;
      }
      // A refused folder selected as a whole was reported once; its content is not visited.
      if (selected && !innerRefusedBy.empty()) continue;
      if (!EnterForWalk(archive, state.guard, i, path, &state.failures)) continue;
      ExtractLevel(state, path, selected, inner, innerRefusedBy);
      (void)archive.LeaveDirectory();
      state.guard.Left();
      continue;
    }

    if (!selected) continue;
    if (!refusedBy.empty() || !component.ok) {
      std::fprintf(stderr, "archive: %s: refused: %s\n", shown.c_str(),
                   refusedBy.empty() ? component.reason.c_str() : "its folder was refused");
      ++state.failures;
      continue;
    }
    // Folders above a file named on its own.
    if (!EnsureFolders(state.root, components)) {
      ++state.failures;
      continue;
    }
    fs::path folder = state.root;
    for (const std::string& name : components) folder /= name;
    const fs::path target = folder / component.utf8;
    const bool again = state.writtenFiles.count(target) != 0;
    if (again && !state.options.overwrite) {
      std::fprintf(stderr, "archive: %s: the archive holds this name again; the first was kept\n",
                   shown.c_str());
      ++state.failures;
      continue;
    }
    std::error_code error;
    if (!state.options.overwrite && fs::exists(fs::symlink_status(target, error))) {
      std::fprintf(stderr, "archive: %s: %s exists already; not replaced (use --overwrite)\n",
                   shown.c_str(), Printable(target.string()).c_str());
      ++state.failures;
      continue;
    }
    if (!state.guard.MayRead(entry)) {
      state.bar.Clear();
      std::fprintf(stderr, "archive: %s: %s\n", shown.c_str(), kSharedDataText);
      ++state.failures;
      continue;
    }
    archive.Track(&state.bar, shown);
    if (archive.OpenEntryAt(i, state.password.c_str()).Failed()) {
      state.bar.Clear();
      std::fprintf(stderr, "archive: %s: %s\n", shown.c_str(), OpenFailure(entry).c_str());
      ++state.failures;
      continue;
    }
    const bool good = WriteEntryFile(archive, target, state.options.overwrite, shown);
    if (entry.encoding == static_cast<std::uint32_t>(ArchiveEncoding::Raw)) {
      state.bar.Advance(entry.bytes, shown);
    }
    (void)archive.CloseEntry();
    if (!good) {
      state.bar.Clear();
      ++state.failures;
      continue;
    }
    state.written.insert(folder);
    state.writtenFiles.insert(target);
    if (again) {
      state.bar.Clear();
      std::fprintf(stderr, "archive: %s: the archive holds this name again; the last was kept\n",
                   shown.c_str());
    }
    if (state.options.verbose) {
      state.bar.Clear();
      std::printf("%s\n", shown.c_str());
    }
  }
}

int RunExtract(const Options& options) {
  std::string password;
  if (!LoadPasswordOrReport(options, &password)) return kExitUsage;
  StdioFile file;
  ToolArchive archive;
  if (!OpenArchive(options, &file, &archive)) return kExitArchive;
  std::error_code error;
  fs::create_directories(options.folder, error);
  if (!fs::is_directory(options.folder)) {
    std::fprintf(
        stderr, "archive: cannot create the folder %s: %s\n", Printable(options.folder).c_str(),
        (error ? error : std::make_error_code(std::errc::not_a_directory)).message().c_str());
    return kExitArchive;
  }

  ProgressBar bar(stderr, SelectedBytes(archive, options.operands), kProgressMinimumBytes);
  Selection selection(options.operands);
  ExtractState state{archive,           options, password, selection, bar, fs::path(options.folder),
                     WalkGuard(archive)};
  ExtractLevel(state, "", false, {}, "");
  bar.Clear();
  // The renames themselves reach the disk too.
  for (const fs::path& folder : state.written) (void)platform::FlushFolderToDisk(folder.c_str());
  if (!state.guard.Exhausted()) state.failures += selection.ReportUnmatched();
  HintPassword(password);
  return state.failures > 0 ? kExitSomeFailed : kExitOk;
}

// --- Create ------------------------------------------------------------------------------------

// The reader decodes a coded entry whole into one library heap block, which holds this much.
constexpr std::uint64_t kLargestCodedEntryBytes = 0x0FFFFFF8;

// One file or folder to store, with what a folder holds.
struct InputNode {
  std::string entryName;  // Shift-JIS
  fs::path path;
  bool folder = false;
  std::uint64_t bytes = 0;
  ArchiveEncoding encoding = ArchiveEncoding::ElaraCode;  // files; a folder's are its files'
  std::vector<InputNode> children;
};

void SetEncoding(InputNode* node, ArchiveEncoding encoding) {
  node->encoding = encoding;
  for (InputNode& child : node->children) SetEncoding(&child, encoding);
}

enum class Scanned { Stored, Skipped, Failed };

// What a special file is, for notices.
const char* KindText(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "not a file or folder";
  }
}

// True when `path` lies inside the folder `tree` (both canonical).
bool IsInside(const fs::path& path, const fs::path& tree) {
  const fs::path relative = path.lexically_relative(tree);
  return !relative.empty() && *relative.begin() != "..";
}

// Fills `node` from `path`; `tree` is the canonical folder named on the command line that holds
// it (empty for a file named there). Reports problems and notices itself.
Scanned ScanInput(const fs::path& path, const fs::path& tree, InputNode* node, int depth) {
  const std::string shown = Printable(path.string());
  const std::string fileName = path.filename().string();
  if (!esl::tools::FileNameToEntryName(fileName, &node->entryName) ||
      !esl::tools::EntryNameToPathComponent(node->entryName).ok) {
    std::fprintf(stderr, "archive: %s: the name cannot be stored in an archive\n", shown.c_str());
    return Scanned::Failed;
  }
  node->path = path;
  std::error_code error;
  const fs::file_status own = fs::symlink_status(path, error);
  if (error) {
    std::fprintf(stderr, "archive: %s: %s\n", shown.c_str(), error.message().c_str());
    return Scanned::Failed;
  }
  const fs::file_status status = fs::status(path, error);
  if (fs::is_symlink(own)) {
    if (!fs::exists(status)) {
      std::fprintf(stderr, "archive: %s: skipped: a link to nothing\n", shown.c_str());
      return Scanned::Skipped;
    }
    // A link to a folder could lead back up the tree; one named on the command line is followed.
    if (fs::is_directory(status) && depth > 0) {
      std::fprintf(stderr, "archive: %s: skipped: a link to a folder\n", shown.c_str());
      return Scanned::Skipped;
    }
    const fs::path target = fs::canonical(path, error);
    if (fs::is_regular_file(status) && !tree.empty() && !error && !IsInside(target, tree)) {
      std::fprintf(stderr, "archive: %s: stored the file it links to outside the input: %s\n",
                   shown.c_str(), Printable(target.string()).c_str());
    }
  }
  if (fs::is_regular_file(status)) {
    node->bytes = fs::file_size(path, error);
    if (error || node->bytes > 0xFFFFFFFFull) {
      std::fprintf(stderr, "archive: %s: cannot be stored: %s\n", shown.c_str(),
                   error ? error.message().c_str() : "4 GiB or more");
      return Scanned::Failed;
    }
    return Scanned::Stored;
  }
  if (!fs::is_directory(status)) {
    std::fprintf(stderr, "archive: %s: skipped: %s\n", shown.c_str(), KindText(status.type()));
    return Scanned::Skipped;
  }
  if (depth >= static_cast<int>(kMaxWrittenDirectoryDepth)) {
    std::fprintf(stderr, "archive: %s: folders nest too deep\n", shown.c_str());
    return Scanned::Failed;
  }
  node->folder = true;
  const fs::path innerTree = depth == 0 ? fs::canonical(path, error) : tree;
  std::vector<fs::path> paths;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    paths.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "archive: %s: cannot read the folder: %s\n", shown.c_str(),
                 error.message().c_str());
    return Scanned::Failed;
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& child : paths) {
    InputNode childNode;
    const Scanned scanned = ScanInput(child, innerTree, &childNode, depth + 1);
    if (scanned == Scanned::Failed) return Scanned::Failed;
    if (scanned == Scanned::Stored) node->children.push_back(std::move(childNode));
  }
  return Scanned::Stored;
}

// Coded entries above what the reader can hold: stored raw with a notice, or refused when their
// encoding was asked for. False when one was refused.
bool FitCodedEntries(InputNode* node, bool encodingGiven) {
  if (node->folder) {
    bool fits = true;
    for (InputNode& child : node->children) fits = FitCodedEntries(&child, encodingGiven) && fits;
    return fits;
  }
  if (node->encoding == ArchiveEncoding::Raw || node->bytes <= kLargestCodedEntryBytes) return true;
  const std::string shown = Printable(node->path.string());
  if (encodingGiven) {
    std::fprintf(stderr,
                 "archive: %s: too large for %s: coded entries hold at most %llu bytes "
                 "(store it with --encoding raw)\n",
                 shown.c_str(), EncodingText(static_cast<std::uint32_t>(node->encoding)).c_str(),
                 static_cast<unsigned long long>(kLargestCodedEntryBytes));
    return false;
  }
  std::fprintf(stderr, "archive: %s: stored raw: coded entries hold at most %llu bytes\n",
               shown.c_str(), static_cast<unsigned long long>(kLargestCodedEntryBytes));
  node->encoding = ArchiveEncoding::Raw;
  return true;
}

// The input file that is the archive `target` itself, or null.
const InputNode* FindTarget(const std::vector<InputNode>& nodes, const fs::path& target) {
  for (const InputNode& node : nodes) {
    std::error_code error;
    if (node.folder) {
      if (const InputNode* found = FindTarget(node.children, target)) return found;
    } else if (fs::equivalent(node.path, target, error)) {
      return &node;
    }
  }
  return nullptr;
}

// The archive looks names up with ASCII letters folded, so such twins would shadow each other.
bool CheckNamesDistinct(const std::vector<InputNode>& nodes, const std::string& where) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      if (esl::tools::NamesMatchFolded(nodes[i].entryName, nodes[j].entryName)) {
        std::fprintf(stderr, "archive: %s and %s: names in %s differ only in case\n",
                     Printable(nodes[i].path.string()).c_str(),
                     Printable(nodes[j].path.string()).c_str(), where.c_str());
        return false;
      }
    }
  }
  for (const InputNode& node : nodes) {
    if (node.folder && !CheckNamesDistinct(node.children, Printable(node.path.string()))) {
      return false;
    }
  }
  return true;
}

std::uint64_t TotalBytes(const std::vector<InputNode>& nodes) {
  std::uint64_t total = 0;
  for (const InputNode& node : nodes) total += node.folder ? TotalBytes(node.children) : node.bytes;
  return total;
}

class ToolWriter : public ELARAArchiveWriter {
 public:
  ToolWriter(ESLFileObject& target, const ArchiveWriterOptions& options, ProgressBar& bar)
      : ELARAArchiveWriter(target, options), bar_(bar) {}
  EslResult OnProgress(std::uint64_t bytesDone, std::uint64_t) override {
    bar_.Advance(bytesDone - reported_, label_);
    reported_ = bytesDone;
    return EslSuccess;
  }
  void Track(const std::string& label) {
    label_ = label;
    reported_ = 0;
  }

 private:
  ProgressBar& bar_;
  std::string label_;
  std::uint64_t reported_ = 0;
};

std::vector<ArchiveEntryInfo> Listing(const std::vector<InputNode>& nodes) {
  std::vector<ArchiveEntryInfo> listing(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    listing[i].name = nodes[i].entryName.c_str();
    listing[i].bytes = nodes[i].bytes;
    listing[i].attribute = nodes[i].folder ? kArchiveDirectoryAttribute : 0;
    listing[i].encoding = nodes[i].encoding;
  }
  return listing;
}

// Writes the entries of one level in listing order. Reports failures itself.
bool WriteLevel(ToolWriter& writer, const std::vector<InputNode>& nodes, const Options& options,
                bool* inputFailed) {
  for (const InputNode& node : nodes) {
    const std::string shown = Printable(node.path.string());
    if (node.folder) {
      const std::vector<ArchiveEntryInfo> listing = Listing(node.children);
      if (writer.BeginDirectory(listing.data(), static_cast<std::uint32_t>(listing.size()))
              .Failed() ||
          !WriteLevel(writer, node.children, options, inputFailed) ||
          writer.EndDirectory().Failed()) {
        return false;
      }
      continue;
    }
    StdioFile input;
    if (!input.OpenForReading(node.path.c_str())) {
      std::fprintf(stderr, "archive: %s: cannot read it: %s\n", shown.c_str(),
                   std::strerror(input.GetLastError()));
      *inputFailed = true;
      return false;
    }
    if (input.GetLength() != node.bytes) {
      std::fprintf(stderr, "archive: %s: it changed while the archive was written\n",
                   shown.c_str());
      *inputFailed = true;
      return false;
    }
    writer.Track(shown);
    if (writer.WriteEntry(input).Failed()) {
      // A failed write to the archive is reported once, by the caller.
      if (std::ferror(input.GetStream())) {
        std::fprintf(stderr, "archive: %s: cannot read it\n", shown.c_str());
        *inputFailed = true;
      }
      return false;
    }
    if (options.verbose) std::printf("%s\n", shown.c_str());
  }
  return true;
}

int RunCreate(const Options& options) {
  std::string password;
  if (!LoadPasswordOrReport(options, &password)) return kExitUsage;
  bool shuffled = false;
  for (ArchiveEncoding encoding : options.operandEncodings) {
    shuffled = shuffled || encoding == ArchiveEncoding::BshfCrypt ||
               encoding == ArchiveEncoding::ElaraCrypt;
  }
  if (shuffled && password.empty()) {
    std::fputs("archive: no password given: the entries are keyed on the default password\n",
               stderr);
  }

  std::vector<InputNode> roots;
  bool fits = true;
  for (std::size_t i = 0; i < options.operands.size(); ++i) {
    fs::path path(options.operands[i]);
    // "folder/" names the folder itself.
    if (!path.has_filename()) path = path.parent_path();
    InputNode node;
    const Scanned scanned = ScanInput(path, fs::path(), &node, 0);
    if (scanned == Scanned::Failed) return kExitSomeFailed;
    if (scanned == Scanned::Skipped) continue;
    SetEncoding(&node, options.operandEncodings[i]);
    fits = FitCodedEntries(&node, options.operandEncodingGiven[i]) && fits;
    roots.push_back(std::move(node));
  }
  if (!fits) return kExitSomeFailed;
  if (roots.empty()) {
    std::fputs("archive: nothing to store\n", stderr);
    return kExitSomeFailed;
  }
  if (!CheckNamesDistinct(roots, "the archive's top level")) return kExitSomeFailed;

  const fs::path target(options.archive);
  if (const InputNode* input = FindTarget(roots, target)) {
    return UsageError(Printable(input->path.string()) +
                      " is the archive being written; name another archive");
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  RemoveAbandonedTemporaries(folder);
  StdioFile output;
  const fs::path temporary = CreateTemporary(folder, &output);
  if (temporary.empty()) {
    std::fprintf(stderr, "archive: cannot create a file in %s: %s\n",
                 Printable(folder.string()).c_str(), std::strerror(errno));
    return kExitArchive;
  }

  ArchiveWriterOptions writerOptions;
  writerOptions.password = password.empty() ? nullptr : password.c_str();
  writerOptions.prefixBytes =
      options.prefixBytes.value_or(esl::tools::HasCgpName(options.archive) ? kCgpPrefixBytes : 0);
  ProgressBar bar(stderr, TotalBytes(roots), kProgressMinimumBytes);
  bool inputFailed = false;
  bool good;
  {
    ToolWriter writer(output, writerOptions, bar);
    const std::vector<ArchiveEntryInfo> listing = Listing(roots);
    good = writer.Begin(listing.data(), static_cast<std::uint32_t>(listing.size())).Succeeded() &&
           WriteLevel(writer, roots, options, &inputFailed) && writer.Finish().Succeeded();
  }
  bar.Clear();
  // Why writing failed, in the system's words; none when the archive outgrew its format.
  std::string problem = output.GetLastError() ? std::strerror(output.GetLastError()) : "";
  if (good && !platform::FlushToDisk(output.GetStream())) {
    good = false;
    problem = std::strerror(errno);
  }
  if (!output.Close() && good) {
    good = false;
    problem = std::strerror(output.GetLastError());
  }
  std::error_code error;
  if (good) fs::rename(temporary, target, error);
  if (error) problem = error.message();
  if (!good || error) {
    RemoveTemporary(temporary);
    if (inputFailed) return kExitSomeFailed;
    std::fprintf(stderr, "archive: cannot write %s: %s\n", Printable(options.archive).c_str(),
                 problem.empty() ? "archives end before 2 GiB" : problem.c_str());
    return kExitArchive;
  }
  platform::RemoveOnInterrupt(nullptr);
  (void)platform::FlushFolderToDisk(folder.c_str());
  return kExitOk;
}

}  // namespace

// --- Main --------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  Options options;
  const int status = ParseArguments(argc, argv, &options);
  if (status >= 0) return status;
  switch (options.command) {
    case Command::List:
      return RunList(options);
    case Command::Test:
      return RunTest(options);
    case Command::Extract:
      return RunExtract(options);
    case Command::Create:
      return RunCreate(options);
  }
  return kExitUsage;
}
