/*
 * Answers type questions by walking the ESLClassInfo chain from the object's own class up to
 * ESLObject, and places every library object on the library's global heap.
 */
#include "library/core/esl_object.h"

#include <cstring>

#include "library/core/heap.h"

bool ESLObject::IsKindOf(const char* name) const {
  if (!name) return false;
  for (const ESLClassInfo* info = &GetClassInfo(); info; info = info->base) {
    if (std::strcmp(info->name, name) == 0) return true;
  }
  return false;
}

ESLObject* ESLObject::DynamicCast(const char* name) { return IsKindOf(name) ? this : nullptr; }

// Yields null instead of throwing when the heap runs out.
void* ESLObject::operator new(std::size_t size) noexcept { return eslHeapAllocate(nullptr, size, 0); }
void ESLObject::operator delete(void* pointer) noexcept { (void)eslHeapFree(nullptr, pointer); }
void* ESLObject::operator new[](std::size_t size) noexcept { return operator new(size); }
void ESLObject::operator delete[](void* pointer) noexcept { operator delete(pointer); }
