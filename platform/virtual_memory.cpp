#include "platform/virtual_memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void* ReserveMemory(std::size_t byteCount) {
  if (byteCount == 0) return nullptr;
  void* address =
      mmap(nullptr, byteCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

void ReleaseMemory(void* address, std::size_t byteCount) {
  if (address && byteCount) munmap(address, byteCount);
}

void PopulateForWriting(void* address, std::size_t byteCount) {
#if defined(MADV_POPULATE_WRITE)
  if (!address || byteCount == 0) return;
  // Every page that holds a byte of the range will be written, so whole pages are populated.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + byteCount + page - 1) & ~(page - 1);
  // Older kernels refuse the advice (EINVAL); the pages then fault in as before.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)byteCount;
#endif
}

std::size_t MallocBytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // arena chunks and chunks mapped on their own
#else
  return 0;
#endif
}

// platform::Thread starts threads with default attributes.
std::size_t ThreadStackReserveBytes() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  std::size_t bytes = 0;
  if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  pthread_attr_destroy(&attributes);
  return bytes;
}

}  // namespace platform
