// Root of every library class: a virtual destructor, class-level allocation from the library's
// global heap, and run-time class names that can be asked by text (IsKindOf, DynamicCast).
#pragma once

#include <cstddef>

// Static description of a class: its name and its base's description (null for ESLObject).
struct ESLClassInfo {
  const char* name;
  const ESLClassInfo* base;
};

// Declares the run-time class name of a class derived from `Base`. Put it in the public section.
#define ESL_DECLARE_CLASS(Name, Base)                                                  \
  static constexpr ESLClassInfo kClassInfo{#Name, &Base::kClassInfo};                  \
  const ESLClassInfo& GetClassInfo() const override { return kClassInfo; }

class ESLObject {
 public:
  static constexpr ESLClassInfo kClassInfo{"ESLObject", nullptr};

  ESLObject() = default;
  ESLObject(const ESLObject&) = default;
  ESLObject& operator=(const ESLObject&) = default;
  virtual ~ESLObject() = default;

  const char* GetRuntimeClassName() const { return GetClassInfo().name; }
  // True when `name` is this class's name or that of a base (exact byte comparison).
  bool IsKindOf(const char* name) const;
  // This object when its class chain holds `name`, else null.
  ESLObject* DynamicCast(const char* name);
  virtual const ESLClassInfo& GetClassInfo() const { return kClassInfo; }

  // Library objects live on the global library heap; `new` yields null when it is exhausted.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void operator delete[](void* pointer) noexcept;
};
