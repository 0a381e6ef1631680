/*
 * Every trace call runs under one mutex, so a sink sees lines one at a time; an installed sink
 * takes the line instead of standard error.
 */
#include "platform/debug_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/text_encoding.h"

namespace platform {
namespace {
std::mutex traceMutex;
TraceSink traceSink;

bool TraceToStandardError() {
  // Read once per process: ESL_TRACE enables output when it is set, non-empty and not exactly "0",
  // so "00" or "no" also enable it.
  static const bool enabled = [] {
    const char* value = std::getenv("ESL_TRACE");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return enabled;
}
}  // namespace

void DebugTrace(const char* message) {
  if (!message) return;
  std::lock_guard lock(traceMutex);
  if (traceSink) {
    traceSink(message);
    return;
  }
  if (TraceToStandardError()) {
    std::string text = ShiftJisToUtf8(message);
    std::fputs(text.c_str(), stderr);
  }
}

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard lock(traceMutex);
  return std::exchange(traceSink, std::move(sink));
}

}  // namespace platform
