#include "platform/virtual_memory.h"

#include <sys/mman.h>

namespace platform {

void* ReserveMemory(std::size_t byteCount) {
  if (byteCount == 0) return nullptr;
  void* address = mmap(nullptr, byteCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

void ReleaseMemory(void* address, std::size_t byteCount) {
  if (address && byteCount) munmap(address, byteCount);
}

}  // namespace platform
