// Unhandled processor faults, in the manner of an unhandled-exception filter. Fault signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) are caught on an alternate signal stack, turned into
// an exception code and a register context, and handed to one process-wide filter, which answers
// "continue execution" (the thread resumes at the context's instruction pointer and flags) or
// "continue search" (the signal's default action runs: the process ends as it would have without
// us, with a core dump where enabled).
//
// The filter runs inside the signal handler. It may call only async-signal-safe code: the
// functions of this header, its own formatting into memory it reserved beforehand, nothing that
// takes a lock or touches the heap, stdio or SDL. Filters of different threads run one at a time.
//
// Environment: ESL_EXCEPTION_REPORT=0 leaves the signals alone (for a debugger or a core dump);
// =1 installs even in sanitizer builds, which by default keep their own fault reports.
// ESL_EXCEPTION_REPORTER names the reporter program (default: esl-exception-reporter or
// exception_reporter beside the running executable, else ../libexec/esl-launcher/ from it, else
// the installed one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Exception codes the signals stand for.
inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kExceptionMisalignment = 0x80000002;
inline constexpr std::uint32_t kExceptionArrayBounds = 0xC000008C;
inline constexpr std::uint32_t kExceptionFloatDenormal = 0xC000008D;
inline constexpr std::uint32_t kExceptionFloatDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kExceptionFloatInexact = 0xC000008F;
inline constexpr std::uint32_t kExceptionFloatInvalid = 0xC0000090;
inline constexpr std::uint32_t kExceptionFloatOverflow = 0xC0000091;
inline constexpr std::uint32_t kExceptionFloatStackCheck = 0xC0000092;
inline constexpr std::uint32_t kExceptionFloatUnderflow = 0xC0000093;
inline constexpr std::uint32_t kExceptionIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kExceptionIntegerOverflow = 0xC0000095;
inline constexpr std::uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
inline constexpr std::uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kExceptionStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kExceptionBreakpoint = 0x80000003;
inline constexpr std::uint32_t kExceptionSingleStep = 0x80000004;

// The faulting thread's state. The filter may change rip and flags; they take effect when it
// answers ContinueExecution.
struct ExceptionContext {
  std::uint32_t code;
  std::uint64_t address;  // the faulting instruction; for a breakpoint, the breakpoint itself
  std::uint32_t threadId;
  std::uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, rip;
  std::uint64_t r[8];  // R8 ... R15
  std::uint64_t flags;
  std::uint16_t cs, ds, es, fs, gs, ss;
};

enum class ExceptionDisposition { ContinueExecution, ContinueSearch };
using ExceptionFilter = ExceptionDisposition (*)(ExceptionContext* context);

enum class ReporterAnswer { Continue, ContinueSearch, Quit };

// Installs filter for the whole process (the last call wins) and prepares the calling thread
// (PrepareThreadForExceptions). False, installing nothing, when the environment turns it off.
bool SetUnhandledExceptionFilter(ExceptionFilter filter);
// Gives the calling thread its alternate signal stack, so that its stack overflow is reported
// too. Does nothing when no filter is installed. Any thread, once per thread.
void PrepareThreadForExceptions();
// Frees the calling thread's alternate stack (before the thread ends).
void ReleaseThreadForExceptions();

// Copies count bytes at address of this process into out without ever faulting. Returns how
// many bytes from the start could be read (less than count when a page is unreadable).
// Async-signal-safe.
std::size_t ReadOwnMemory(std::uint64_t address, void* out, std::size_t count);

// The running executable's path (UTF-8), read when the filter was installed; "" before.
const char* ExecutablePath();

// Starts the reporter program, hands it request (length bytes) and waits for its answer.
// ContinueSearch when it cannot be started or gives no answer. Async-signal-safe.
ReporterAnswer RunExceptionReporter(const char* request, std::size_t length);

// The reporter's side of RunExceptionReporter: reads the whole request from fd, then sends the
// answer back on it. False on a read or write error.
[[nodiscard]] bool ReadReporterRequest(int fd, std::string* request);
[[nodiscard]] bool SendReporterAnswer(int fd, ReporterAnswer answer);

// Ends the process at once with status, running no exit handlers. Async-signal-safe.
[[noreturn]] void EndProcessNow(int status);

}  // namespace platform
