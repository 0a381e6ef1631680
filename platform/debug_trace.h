// The library's debug-trace hook. Library code hands it Shift-JIS diagnostic lines (usually
// ending in "\n"). By default it outputs nothing; with ESL_TRACE=1 in the environment the lines go
// to standard error, converted to UTF-8. Tests may install their own sink. Any thread may call.
#pragma once

#include <functional>

namespace platform {

void DebugTrace(const char* message);

// Replaces the sink (null restores the default). Returns the previous sink.
using TraceSink = std::function<void(const char* message)>;
TraceSink SetTraceSink(TraceSink sink);

}  // namespace platform
