// A program that starts the library and then faults on purpose, for the exception report's
// tests. Usage: fault_child KIND. It prints "started" before the fault and "continued" when
// execution goes on after it, then ends with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  (void)glsInitializeLibrary();
  std::printf("started\n");
  std::fflush(stdout);
  const std::string kind = argv[1];
  if (kind == "null_write")
    NullWrite();
  else if (kind == "misaligned")
    Misaligned();
  else if (kind == "divide")
    Divide();
  else if (kind == "ud2")
    Ud2();
  else if (kind == "int3")
    Int3();
  else if (kind == "recursion")
    sink = Recurse(0);
  else if (kind == "in_page")
    InPage();
  else if (kind == "thread")
    OnThread();
  else if (kind == "raise")
    raise(SIGSEGV);
  else
    return 2;
  std::printf("continued\n");
  std::fflush(stdout);
  return 0;
}
