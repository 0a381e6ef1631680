// The library's top-level exception report. When a thread faults and nothing handles it, the
// report formats a log of the registers and of hexadecimal dumps (code around the instruction
// pointer, the stack, the memory the general registers point at) and hands it to the reporter
// program, which asks the user to continue, save the log and continue, or quit.
//
// Log layout (Shift-JIS, CR LF): header with module, thread, code, kind and register lines; then
// "コードダンプ；" RIP-256 .. RIP+256, "スタックダンプ；" RSP .. RSP+512, "データダンプ；" 128
// bytes at each of RAX, RBX, RCX, RDX, RSI, RDI, RBP that is above 0xFFFF. A dump line is the label
// ("RIP+0000H", right-aligned in 9 columns) on the offset-0 line or the line's 16-digit address
// with "H", " : ", 16 bytes "%02X ", four blanks, the bytes as characters (below 0x20 as "."),
// " \r\n"; a dump ends with two blank lines. Unreadable bytes show as "??" and ".".
//
// The request handed to the reporter is one ASCII line "CODE CS RIP ADDRESS\n" (hex) followed by
// the log.
//
// Everything here except InstallExceptionReport is async-signal-safe: no heap, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/exception_filter.h"

// Installs the report as the process's unhandled-exception filter (the last install wins) and
// gives the calling thread its alternate signal stack. glsInitializeTask calls it on each thread's
// first task start. Does nothing when the environment turns the report off.
void InstallExceptionReport();
// Frees the calling thread's alternate signal stack (glsCloseTask, when the task ends).
void ReleaseExceptionReportThread();

namespace esl {

// Kind text of an exception code; "無効例外" for codes not in the table.
[[nodiscard]] const char* ExceptionKindText(std::uint32_t code);

// One value of a format: a text for %s / %9s, a number for %0NX.
struct FormatValue {
  FormatValue(const char* value) : text(value) {}      // NOLINT: implicit by design
  FormatValue(std::uint64_t value) : number(value) {}  // NOLINT
  const char* text = nullptr;
  std::uint64_t number = 0;
};

// A text in a caller's fixed buffer; what does not fit is dropped, the text stays terminated.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity);
  void Append(std::string_view text);
  // Understands %s, %Ns (right-aligned), %0NX (N upper-case hex digits, more when needed) and %%.
  void Format(const char* format, std::initializer_list<FormatValue> values);
  [[nodiscard]] std::size_t Length() const { return length_; }
  [[nodiscard]] bool Overflowed() const { return overflowed_; }

 private:
  void Put(char character);
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

// Reads count bytes at address without faulting; returns how many from the start were readable.
using MemoryReader = std::size_t (*)(std::uint64_t address, void* out, std::size_t count);

// Writes the log for context into out; returns its length. module is the program's path.
std::size_t FormatExceptionLog(const platform::ExceptionContext& context, const char* module,
                               MemoryReader read, char* out, std::size_t capacity);
// Writes the reporter's request (first line, then the log).
std::size_t FormatExceptionRequest(const platform::ExceptionContext& context, const char* module,
                                   MemoryReader read, char* out, std::size_t capacity);

struct ExceptionRequest {
  std::uint32_t code = 0;
  std::uint16_t cs = 0;
  std::uint64_t rip = 0;
  std::uint64_t address = 0;
  std::string_view log;
};
// Splits a request; false when its first line is malformed.
[[nodiscard]] bool ParseExceptionRequest(std::string_view request, ExceptionRequest* out);

// The box texts (Shift-JIS) for a request: the breakpoint question or the question with the kind
// text and CS:RIP.
std::size_t FormatExceptionQuestion(const ExceptionRequest& request, char* out,
                                    std::size_t capacity);

}  // namespace esl
