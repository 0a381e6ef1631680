// Temporary heap over the C library's allocator, so that the rest of the library builds while the
// region heap is written. It keeps the contract of heap.h but none of its layout.
#include "library/core/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

struct EslHeapRegion {
  std::atomic<std::size_t> live{0};
  std::uint32_t flags = 0;
};

namespace {
constexpr std::uint64_t kMagic = 0x45534c48454150ULL;
struct Prefix {
  std::uint64_t magic;
  std::size_t size;
};
EslHeapRegion* globalHeap = nullptr;
EslHeapRegion* Resolve(ESLHeap heap) { return heap ? heap : eslGetGlobalHeap(); }
}  // namespace

ESLHeap eslHeapCreate(std::uint32_t, std::uint32_t, std::uint32_t flags) {
  auto* heap = new EslHeapRegion;
  heap->flags = flags;
  return heap;
}
void eslHeapDestroy(ESLHeap heap) { delete heap; }

void* eslHeapAllocate(ESLHeap heap, std::size_t size, std::uint32_t flags) {
  heap = Resolve(heap);
  if (size + 7 >= 0x10000000) return nullptr;
  size = size == 0 ? 8 : (size + 7) & ~std::size_t{7};
  auto* prefix = static_cast<Prefix*>(std::malloc(sizeof(Prefix) + size));
  if (!prefix) return nullptr;
  prefix->magic = kMagic;
  prefix->size = size;
  if ((flags | heap->flags) & kHeapZeroFill) std::memset(prefix + 1, 0, size);
  heap->live++;
  return prefix + 1;
}

int eslHeapFree(ESLHeap heap, void* pointer) {
  heap = Resolve(heap);
  if (!pointer || reinterpret_cast<std::uintptr_t>(pointer) % 8) return 0;
  auto* prefix = static_cast<Prefix*>(pointer) - 1;
  if (prefix->magic != kMagic) return 0;
  prefix->magic = 0;
  heap->live--;
  std::free(prefix);
  return 0;
}

void* eslHeapReallocate(ESLHeap heap, void* pointer, std::size_t size, std::uint32_t flags) {
  if (!pointer) return eslHeapAllocate(heap, size, flags);
  auto* prefix = static_cast<Prefix*>(pointer) - 1;
  if (prefix->magic != kMagic) return nullptr;
  void* fresh = eslHeapAllocate(heap, size, flags);
  if (!fresh) return nullptr;
  std::memcpy(fresh, pointer, prefix->size < size ? prefix->size : size);
  (void)eslHeapFree(heap, pointer);
  return fresh;
}

ESLHeap eslGetGlobalHeap() {
  if (!globalHeap) globalHeap = eslHeapCreate(0, 0, 0);
  return globalHeap;
}
void eslFreeGlobalHeap() {
  eslHeapDestroy(globalHeap);
  globalHeap = nullptr;
}
std::size_t eslHeapLiveBlockCount(ESLHeap heap) { return Resolve(heap)->live; }
