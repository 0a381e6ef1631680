// Sections: settings read at installation; signal to exception code; the handler; alternate
// stacks; memory reads and the reporter process.
#include "platform/exception_filter.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// Sanitizers keep their own fault reports unless the filter is asked for explicitly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
// The handler formats its log (about 12 KB) in static memory; its own frames are small,
// but sanitizer builds need several times more stack than plain ones.
constexpr std::size_t kAlternateStackBytes = 256 * 1024;
// A segmentation fault this close to the stack pointer is a stack overflow.
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;
// fd the reporter finds its request on.
constexpr int kReporterFd = 3;

std::atomic<ExceptionFilter> installedFilter{nullptr};
std::atomic<int> filterThread{0};  // thread running the filter, 0 when none
char executablePath[4096];
char reporterPath[4096];
thread_local void* threadStack = nullptr;

// ---- Settings read at installation --------------------------------------------------------------

bool ReportWanted() {
  const char* setting = std::getenv("ESL_EXCEPTION_REPORT");
  if (setting && setting[0] == '0') return false;
  if (setting && setting[0] == '1') return true;
  return !kSanitizerBuild;
}

void CopyText(char* out, std::size_t capacity, const char* text) {
  std::size_t length = std::strlen(text);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void FindPaths() {
  const ssize_t length = readlink("/proc/self/exe", executablePath, sizeof executablePath - 1);
  executablePath[length > 0 ? length : 0] = '\0';
  if (const char* reporter = std::getenv("ESL_EXCEPTION_REPORTER"); reporter && *reporter) {
    CopyText(reporterPath, sizeof reporterPath, reporter);
    return;
  }
  // Beside the executable (installed name, build-tree name), then where an install puts it:
  // relative to the executable, then the configured place (for copies in game folders).
  const char* slash = std::strrchr(executablePath, '/');
  const std::size_t folderLength = slash ? static_cast<std::size_t>(slash - executablePath + 1) : 0;
  const char* candidates[] = {"esl-exception-reporter", "exception_reporter",
                              "../libexec/esl-launcher/esl-exception-reporter"};
  for (const char* name : candidates) {
    const std::size_t nameLength = std::strlen(name);
    if (folderLength + nameLength + 1 > sizeof reporterPath) break;
    std::memcpy(reporterPath, executablePath, folderLength);
    std::memcpy(reporterPath + folderLength, name, nameLength + 1);
    if (access(reporterPath, X_OK) == 0) return;
  }
#ifdef ESL_INSTALLED_REPORTER
  CopyText(reporterPath, sizeof reporterPath, ESL_INSTALLED_REPORTER);
#else
  reporterPath[0] = '\0';
#endif
}

// ---- Signal to exception code -------------------------------------------------------------------

std::uint32_t CodeFor(int signal, const siginfo_t* info, const ExceptionContext& context) {
  const int code = info->si_code;
  switch (signal) {
    case SIGSEGV: {
      const auto address = reinterpret_cast<std::uint64_t>(info->si_addr);
      const bool nearStack = (code == SEGV_MAPERR || code == SEGV_ACCERR) &&
                             address + kStackOverflowReach >= context.rsp &&
                             address <= context.rsp + kStackOverflowReach;
      return nearStack ? kExceptionStackOverflow : kExceptionAccessViolation;
    }
    case SIGBUS:
      return code == BUS_ADRALN ? kExceptionMisalignment : kExceptionInPageError;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return kExceptionIntegerDivideByZero;
        case FPE_INTOVF:
          return kExceptionIntegerOverflow;
        case FPE_FLTDIV:
          return kExceptionFloatDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFloatOverflow;
        case FPE_FLTUND:
          return kExceptionFloatUnderflow;
        case FPE_FLTRES:
          return kExceptionFloatInexact;
        case FPE_FLTSUB:
          return kExceptionArrayBounds;
        default:
          return kExceptionFloatInvalid;
      }
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                      : kExceptionIllegalInstruction;
    case SIGTRAP:
      return code == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    default:
      return 0;
  }
}

ExceptionContext ContextFrom(const ucontext_t* user) {
  const greg_t* registers = user->uc_mcontext.gregs;
  ExceptionContext context{};
  context.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  context.rax = registers[REG_RAX];
  context.rbx = registers[REG_RBX];
  context.rcx = registers[REG_RCX];
  context.rdx = registers[REG_RDX];
  context.rsi = registers[REG_RSI];
  context.rdi = registers[REG_RDI];
  context.rbp = registers[REG_RBP];
  context.rsp = registers[REG_RSP];
  context.rip = registers[REG_RIP];
  const int high[8] = {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int i = 0; i < 8; ++i) context.r[i] = registers[high[i]];
  context.flags = registers[REG_EFL];
  const auto segments = static_cast<std::uint64_t>(registers[REG_CSGSFS]);
  context.cs = static_cast<std::uint16_t>(segments);
  context.gs = static_cast<std::uint16_t>(segments >> 16);
  context.fs = static_cast<std::uint16_t>(segments >> 32);
  context.ss = static_cast<std::uint16_t>(segments >> 48);
  std::uint16_t ds = 0, es = 0;
  asm volatile("mov %%ds, %0\n\tmov %%es, %1" : "=r"(ds), "=r"(es));
  context.ds = ds;
  context.es = es;
  return context;
}

// ---- The handler --------------------------------------------------------------------------------

void Sleep10Milliseconds() {
  timespec pause{0, 10 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace
}  // namespace platform

// The handler's entry. A fault raised with the alignment-check flag set leaves the flag set in
// the handler, where any unaligned access of ours (sanitizers write shadow memory unaligned in
// every prologue) would fault again: it is cleared before any compiled code runs.
extern "C" void EslFaultSignalEntry(int signal, siginfo_t* info, void* raw);
extern "C" __attribute__((visibility("hidden"))) void EslFaultSignalHandler(int signal,
                                                                            siginfo_t* info,
                                                                            void* raw);
asm(R"(
  .text
  .p2align 4
  .hidden EslFaultSignalEntry
  .globl EslFaultSignalEntry
  .type EslFaultSignalEntry, @function
EslFaultSignalEntry:
  pushfq
  andq $~0x40000, (%rsp)
  popfq
  jmp EslFaultSignalHandler
  .size EslFaultSignalEntry, .-EslFaultSignalEntry
)");

extern "C" void EslFaultSignalHandler(int signal, siginfo_t* info, void* raw) {
  using namespace platform;
  const int savedErrno = errno;
  auto* user = static_cast<ucontext_t*>(raw);
  ExceptionContext context = ContextFrom(user);
  context.code = CodeFor(signal, info, context);
  context.address = context.rip;
  if (context.code == kExceptionBreakpoint && info->si_code != TRAP_TRACE && info->si_code > 0) {
    // The processor reports the address after a one-byte breakpoint instruction.
    unsigned char previous = 0;
    if (ReadOwnMemory(context.rip - 1, &previous, 1) == 1 && previous == 0xCC) {
      context.address = context.rip - 1;
    }
  }

  // One thread at a time; the others wait for the report before theirs.
  const int self = static_cast<int>(context.threadId);
  int expected = 0;
  while (!filterThread.compare_exchange_weak(expected, self)) {
    expected = 0;
    Sleep10Milliseconds();
  }
  const ExceptionFilter filter = installedFilter.load();
  const ExceptionDisposition disposition =
      filter ? filter(&context) : ExceptionDisposition::ContinueSearch;
  filterThread.store(0);

  if (disposition == ExceptionDisposition::ContinueExecution) {
    user->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(context.rip);
    user->uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(context.flags);
    errno = savedErrno;
    return;
  }
  // The default action: raised again here, it is delivered as soon as the handler returns
  // (a faulting instruction would also fault again, but a breakpoint or a sent signal would not).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  syscall(SYS_tgkill, getpid(), context.threadId, signal);
  errno = savedErrno;
}

namespace platform {
namespace {

// ---- Alternate stacks ---------------------------------------------------------------------------

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = EslFaultSignalEntry;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Another fault inside the handler ends the process instead of nesting.
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

// The reporter's child shares our memory until execve: only plain system calls here.
alignas(16) char reporterStack[32 * 1024];

__attribute__((no_sanitize("address"))) int StartReporter(void* argument) {
  const int fd = *static_cast<int*>(argument);
  // The handler's mask blocks the fault signals; the reporter must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (fd == kReporterFd) {
    fcntl(kReporterFd, F_SETFD, 0);
  } else {
    dup2(fd, kReporterFd);
  }
  static char requestFlag[] = "--request-fd";
  static char fdText[] = {static_cast<char>('0' + kReporterFd), '\0'};
  char* arguments[] = {reporterPath, requestFlag, fdText, nullptr};
  execve(reporterPath, arguments, environ);
  _exit(127);
}

}  // namespace

bool SetUnhandledExceptionFilter(ExceptionFilter filter) {
  if (!ReportWanted()) return false;
  if (installedFilter.exchange(filter) == nullptr) {
    FindPaths();
    InstallHandlers();
  }
  PrepareThreadForExceptions();
  return true;
}

void PrepareThreadForExceptions() {
  if (threadStack || !installedFilter.load()) return;
  const long page = sysconf(_SC_PAGESIZE);
  // A guard page below the stack turns an overflow of the handler into a plain fault.
  void* memory = mmap(nullptr, kAlternateStackBytes + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  (void)mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = kAlternateStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackBytes + page);
    return;
  }
  threadStack = memory;
}

void ReleaseThreadForExceptions() {
  if (!threadStack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) != 0) return;  // still running on it
  munmap(threadStack, kAlternateStackBytes + sysconf(_SC_PAGESIZE));
  threadStack = nullptr;
}

// ---- Memory reads and the reporter process ------------------------------------------------------

std::size_t ReadOwnMemory(std::uint64_t address, void* out, std::size_t count) {
  // The kernel copies from our own address space and reports unreadable pages as an error,
  // where a plain load would fault.
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < count) {
    iovec local{bytes + done, count - done};
    iovec remote{reinterpret_cast<void*>(address + done), count - done};
    const long copied = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
    if (copied > 0) {
      done += static_cast<std::size_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EFAULT && count - done > 1) {
      // The range starts readable and crosses into an unreadable page: take it byte by byte.
      iovec one{bytes + done, 1};
      iovec from{reinterpret_cast<void*>(address + done), 1};
      if (syscall(SYS_process_vm_readv, getpid(), &one, 1, &from, 1, 0) == 1) {
        ++done;
        continue;
      }
    }
    break;
  }
  return done;
}

const char* ExecutablePath() { return executablePath; }

ReporterAnswer RunExceptionReporter(const char* request, std::size_t length) {
  if (!reporterPath[0]) return ReporterAnswer::ContinueSearch;
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return ReporterAnswer::ContinueSearch;
  }
  // As vfork does, but on a stack of its own: a sanitizer's vfork hook would treat the
  // alternate signal stack as the thread's stack. We stay suspended until the child has exec'd.
  const pid_t child = clone(StartReporter, reporterStack + sizeof reporterStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &sockets[1]);
  close(sockets[1]);
  ReporterAnswer answer = ReporterAnswer::ContinueSearch;
  if (child > 0) {
    std::size_t sent = 0;
    while (sent < length) {
      const ssize_t written = send(sockets[0], request + sent, length - sent, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      sent += static_cast<std::size_t>(written);
    }
    shutdown(sockets[0], SHUT_WR);
    char reply = 0;
    ssize_t received;
    do {
      received = recv(sockets[0], &reply, 1, 0);
    } while (received < 0 && errno == EINTR);
    if (received == 1 && reply == 'C') answer = ReporterAnswer::Continue;
    if (received == 1 && reply == 'Q') answer = ReporterAnswer::Quit;
    if (received != 1) {
      static const char kNote[] = "exception report: no answer from the reporter ";
      (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
      (void)!write(STDERR_FILENO, reporterPath, std::strlen(reporterPath));
      (void)!write(STDERR_FILENO, "\n", 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    static const char kNote[] = "exception report: the reporter could not be started\n";
    (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
  }
  close(sockets[0]);
  return answer;
}

bool ReadReporterRequest(int fd, std::string* request) {
  request->clear();
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    request->append(chunk, static_cast<std::size_t>(count));
  }
}

bool SendReporterAnswer(int fd, ReporterAnswer answer) {
  const char reply = answer == ReporterAnswer::Continue ? 'C'
                     : answer == ReporterAnswer::Quit   ? 'Q'
                                                        : 'S';
  ssize_t count;
  do {
    count = send(fd, &reply, 1, MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  return count == 1;
}

void EndProcessNow(int status) { _exit(status); }

}  // namespace platform
