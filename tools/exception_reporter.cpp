// exception_reporter: the separate process that tells the user about a fault. The faulting
// program starts it with the request on a socket (--request-fd N), waits, and acts on the answer
// sent back: continue, continue search (default handling) or quit.
//
// The user sees the fault's question; Yes asks where to save the log (prefilled with a file in
// the user's state folder), writes it and asks whether to continue. Without a display the log goes
// to the state folder, its path to standard error, and the answer is "continue search".
//
// ESL_EXCEPTION_REPORT_SCRIPT=FILE answers from a script instead of boxes (for tests): each report
// takes the first line of FILE (rewriting FILE without it) as blank-separated answers in the
// order the boxes come: yes/no/cancel, then the save path ("-" cancels the dialog), then
// yes/no; a missing answer counts as "no display". Each box's text is appended to FILE.shown,
// followed by a line "=====".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/core/exception_report.h"
#include "library/core/exception_report_texts.h"
#include "platform/exception_filter.h"
#include "platform/runtime_folder.h"
#include "platform/sdl/message_box.h"
#include "platform/sdl/save_dialog.h"
#include "platform/text_encoding.h"
#include "platform/user_files.h"
#include "tools/common/version_option.h"

namespace {

using platform::ReporterAnswer;
using platform::SaveDialogResult;

// How the user is asked. Ask returns IDYES, IDNO, IDCANCEL, or 0 when it cannot ask.
class Asker {
 public:
  virtual ~Asker() = default;
  virtual int Ask(const std::string& textShiftJis, std::uint32_t style) = 0;
  virtual SaveDialogResult AskPath(const platform::SaveDialogRequest& request,
                                   std::string* path) = 0;
};

class BoxAsker final : public Asker {
 public:
  int Ask(const std::string& textShiftJis, std::uint32_t style) override {
    return platform::MessageBox(nullptr, textShiftJis.c_str(), esl::texts::kExceptionCaption,
                                style);
  }
  SaveDialogResult AskPath(const platform::SaveDialogRequest& request, std::string* path) override {
    return platform::AskSaveFileName(request, path);
  }
};

class ScriptAsker final : public Asker {
 public:
  explicit ScriptAsker(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    std::string first;
    std::getline(in, first);
    std::stringstream rest;
    rest << in.rdbuf();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << rest.str();
    std::istringstream words(first);
    for (std::string word; words >> word;) answers_.push_back(word);
  }
  int Ask(const std::string& textShiftJis, std::uint32_t style) override {
    std::ofstream(path_ + ".shown", std::ios::binary | std::ios::app)
        << platform::ShiftJisToUtf8(textShiftJis) << "\n=====\n";
    const std::string answer = Next();
    if (answer == "yes") return platform::IDYES;
    if (answer == "no") return platform::IDNO;
    if (answer == "cancel" && (style & platform::MB_TYPEMASK) == platform::MB_YESNOCANCEL) {
      return platform::IDCANCEL;
    }
    return 0;
  }
  SaveDialogResult AskPath(const platform::SaveDialogRequest&, std::string* path) override {
    const std::string answer = Next();
    if (answer.empty()) return SaveDialogResult::Unavailable;
    if (answer == "-") return SaveDialogResult::Cancelled;
    *path = answer;
    return SaveDialogResult::Chosen;
  }

 private:
  std::string Next() { return next_ < answers_.size() ? answers_[next_++] : std::string(); }
  std::string path_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

// The faulting program's name, from the log's module line.
std::string ProgramName(std::string_view log) {
  const std::string_view header = esl::texts::kLogHeader;
  const std::string_view prefix = header.substr(0, header.find('%'));
  if (log.substr(0, prefix.size()) != prefix) return "program";
  std::string_view module = log.substr(prefix.size());
  module = module.substr(0, module.find("\r\n"));
  std::string name = platform::ShiftJisToUtf8(module);
  name = name.substr(name.rfind('/') + 1);
  return name.empty() || name[0] == '.' ? "program" : name;
}

// A new file in the state folder; the folder is created.
std::string SuggestedLogPath(std::string_view log) {
  std::string folder = platform::UserStateFolder();
  // Without a home, the runtime folder is ours for sure, where a folder in /tmp may be planted.
  if (folder.empty()) folder = platform::RuntimeFolder();
  folder += '/';
  folder += ProgramName(log);
  if (!platform::MakeFolders(folder, 0700)) {
    std::fprintf(stderr, "exception_reporter: cannot create the folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
  }
  // Faults within one second (a program restarted in a loop) each keep their own log.
  std::string stem = folder;
  stem += "/error-";
  stem += platform::LocalTimeStamp();
  std::string path = stem + ".log";
  std::error_code error;
  for (int n = 2; std::filesystem::exists(path, error) && n < 1000; ++n) {
    path = stem + "-" + std::to_string(n) + ".log";
  }
  return path;
}

bool WriteLog(const std::string& path, std::string_view log) {
  if (platform::ReplaceFileContents(path, log)) return true;
  std::fprintf(stderr, "exception_reporter: cannot write the log %s: %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

// Nobody to ask: the log goes where the user will find it, the fault is handled by default.
ReporterAnswer Unattended(std::string_view log) {
  const std::string path = SuggestedLogPath(log);
  if (WriteLog(path, log)) {
    std::fprintf(stderr, "exception_reporter: the program faulted; the log is in %s\n",
                 path.c_str());
  }
  return ReporterAnswer::ContinueSearch;
}

ReporterAnswer Report(const esl::ExceptionRequest& request, Asker& asker) {
  char question[4096];
  const std::size_t length = esl::FormatExceptionQuestion(request, question, sizeof question);
  const std::string text(question, length);
  if (request.code == platform::kExceptionBreakpoint) {
    const int answer = asker.Ask(text, platform::MB_YESNO);
    if (answer == 0) return Unattended(request.log);
    return answer == platform::IDYES ? ReporterAnswer::Continue : ReporterAnswer::ContinueSearch;
  }
  const int answer = asker.Ask(text, platform::MB_YESNOCANCEL);
  if (answer == 0) return Unattended(request.log);
  if (answer == platform::IDCANCEL) return ReporterAnswer::Quit;
  if (answer == platform::IDNO) return ReporterAnswer::Continue;

  platform::SaveDialogRequest dialog;
  dialog.title = esl::texts::kSaveDialogTitle;
  dialog.filterName = esl::texts::kSaveDialogFilterName;
  dialog.filterPattern = esl::texts::kSaveDialogFilterPattern;
  dialog.defaultExtension = "log";
  dialog.suggestedPath = SuggestedLogPath(request.log);
  std::string path;
  switch (asker.AskPath(dialog, &path)) {
    case SaveDialogResult::Unavailable:
      return Unattended(request.log);
    case SaveDialogResult::Cancelled:
      return ReporterAnswer::ContinueSearch;
    case SaveDialogResult::Chosen:
      break;
  }
  if (!WriteLog(path, request.log)) return ReporterAnswer::ContinueSearch;
  return asker.Ask(esl::texts::kLogSavedQuestion, platform::MB_YESNO) == platform::IDYES
             ? ReporterAnswer::Continue
             : ReporterAnswer::ContinueSearch;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerVersionOption(argc, argv); status >= 0) return status;
  if (argc != 3 || std::strcmp(argv[1], "--request-fd") != 0) {
    std::fprintf(stderr,
                 "usage: exception_reporter --request-fd N\n"
                 "Started by a faulting program of this system; not meant to be run by hand.\n");
    return 2;
  }
  const int fd = std::atoi(argv[2]);
  std::string request;
  esl::ExceptionRequest parsed;
  ReporterAnswer answer = ReporterAnswer::ContinueSearch;
  if (platform::ReadReporterRequest(fd, &request) && esl::ParseExceptionRequest(request, &parsed)) {
    if (const char* script = std::getenv("ESL_EXCEPTION_REPORT_SCRIPT"); script && *script) {
      ScriptAsker asker(script);
      answer = Report(parsed, asker);
    } else {
      BoxAsker asker;
      answer = Report(parsed, asker);
    }
  } else {
    std::fprintf(stderr, "exception_reporter: malformed request\n");
  }
  return platform::SendReporterAnswer(fd, answer) ? 0 : 1;
}
