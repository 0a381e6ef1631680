/*
 * Formats printf-style text into one line, drops it when it repeats the previous line told, and
 * writes "launcher: " plus its UTF-8 form to standard error. ReportStartFailure also sets
 * startFailed.
 */
#include "launcher/failure_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/text_encoding.h"

int startFailed = 0;

namespace {

void Tell(const char* format, std::va_list arguments) {
  std::va_list copy;
  // vsnprintf consumes a va_list, so the measuring pass uses a copy and the real pass keeps the
  // original.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return;
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  (void)std::vsnprintf(line.data(), line.size(), format, arguments);
  line.resize(static_cast<std::size_t>(length));
  // The same failure met again (a picture asked for twice) is told once.
  static std::string lastLine;
  if (line == lastLine) return;
  lastLine = line;
  std::fprintf(stderr, "launcher: %s\n", platform::ShiftJisToUtf8(line).c_str());
  std::fflush(stderr);
}

}  // namespace

void ReportStartFailure(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  Tell(format, arguments);
  va_end(arguments);
  startFailed = 1;
}

void ReportNotice(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  Tell(format, arguments);
  va_end(arguments);
}
