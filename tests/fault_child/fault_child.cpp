// A program that starts the library and then faults on purpose, for the exception report's
// tests. Usage: fault_child KIND. It prints "started" before the fault and "continued" when
// execution goes on after it, then ends with 0.
// Started as a reporter (--request-fd N) it writes its blocked-signal line and the request's
// first line to $FAULT_CHILD_RECORD and answers "quit".
#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "library/core/library_init.h"

namespace {

volatile int sink;

// The faults are written as instructions: sanitizers would catch them first in C++.
void NullWrite() { asm volatile("movl $1, (%0)" : : "r"(0L) : "memory"); }

void Misaligned() {
  // With the alignment-check flag set the processor faults on an unaligned load.
  alignas(8) static char bytes[16];
  asm volatile(
      "pushfq\n\t"
      "orq $0x40000, (%%rsp)\n\t"
      "popfq\n\t"
      "movl (%0), %%eax\n\t"
      "pushfq\n\t"
      "andq $~0x40000, (%%rsp)\n\t"
      "popfq"
      :
      : "r"(bytes + 1)
      : "eax", "memory", "cc");
}

void Divide() {
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $10, %%eax\n\tcltd\n\tidivl %%ecx"
               :
               :
               : "eax", "ecx", "edx", "cc");
}

// Sets the trap flag: the next instruction raises a single-step trap.
void SingleStep() { asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop" : : : "cc"); }

// Unmasks the floating-point division trap, then divides by zero.
void FloatDivide() {
  feenableexcept(FE_DIVBYZERO);
  double value = 1.0;
  const double zero = 0.0;
  asm volatile("divsd %1, %0" : "+x"(value) : "x"(zero));
  sink = static_cast<int>(value);
}

void Ud2() { asm volatile("ud2"); }
void Int3() { asm volatile("int3"); }

int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: keeps the compiler from calling this endless
  return Recurse(depth + 1) + frame[0];
}

// Reads a mapped page whose file was cut off: an in-page error.
void InPage() {
  char name[] = "/tmp/fault_child_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || ftruncate(fd, 8192) != 0) std::abort();
  void* map = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED || ftruncate(fd, 0) != 0) std::abort();
  unlink(name);
  sink = static_cast<volatile char*>(map)[4096];
}

void OnThread() {
  std::thread worker([] {
    (void)glsInitializeTask();
    NullWrite();
    (void)glsCloseTask();
  });
  worker.join();
}

// Stands in for the reporter, recording how it was started.
int StandInReporter(int fd) {
  std::FILE* record = std::fopen(std::getenv("FAULT_CHILD_RECORD"), "w");
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!record || !status) return 1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "SigBlk:", 7) == 0) std::fputs(line, record);
  }
  std::fclose(status);
  std::string first;
  char character;
  while (read(fd, &character, 1) == 1 && character != '\n') first += character;
  std::fprintf(record, "%s\n", first.c_str());
  std::fclose(record);
  return write(fd, "Q", 1) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--request-fd") == 0)
    return StandInReporter(std::atoi(argv[2]));
  if (argc != 2) return 2;
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  (void)glsInitializeLibrary();
  std::printf("started\n");
  std::fflush(stdout);
  const struct {
    const char* name;
    void (*fault)();
  } kinds[] = {
      {"null_write", NullWrite},
      {"misaligned", Misaligned},
      {"divide", Divide},
      {"float_divide", FloatDivide},
      {"ud2", Ud2},
      {"int3", Int3},
      {"single_step", SingleStep},
      {"recursion", [] { sink = Recurse(0); }},
      {"in_page", InPage},
      {"thread", OnThread},
      {"raise", [] { raise(SIGSEGV); }},
  };
  const auto* kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& entry) {
    return std::strcmp(entry.name, argv[1]) == 0;
  });
  if (kind == std::end(kinds)) return 2;
  kind->fault();
  std::printf("continued\n");
  std::fflush(stdout);
  return 0;
}
