/*
 * Keeps three process-wide atomics: the thread-local slot that holds each thread's EslTaskRecord,
 * the count of library starts and the word of enabled processor flags. glsInitializeLibrary
 * allocates the slot. Only the start that takes the count from 0 to 1 detects the processor,
 * resets floating point, creates the global heap and opens the calling thread's task.
 * glsCloseLibrary undoes this when the count returns to 0. Each thread counts its task opens in
 * its own record, so nested opens and closes pair up and only the last close frees the record.
 */
#include "library/core/library_init.h"

#include <atomic>

#include "library/core/exception_report.h"
#include "library/core/heap.h"
#include "platform/processor_features.h"
#include "platform/thread_local_slot.h"

namespace {

std::atomic<std::int32_t> taskSlot{platform::kNoThreadLocalSlot};
std::atomic<std::int32_t> libraryCount{0};
std::atomic<std::uint32_t> enabledProcessorType{0};

constexpr std::uint32_t kTimerResolutionMilliseconds = 1;

// Runs before other threads exist, but two first users must still end with a single slot.
void AllocateTaskSlot() {
  // A slot already published by an earlier start is kept, so later starts allocate nothing.
  if (taskSlot.load(std::memory_order_acquire) != platform::kNoThreadLocalSlot) return;
  std::int32_t slot = platform::AllocateThreadLocalSlot();
  // With no slot available the atomic stays empty, and glsInitializeTask then returns -1.
  if (slot == platform::kNoThreadLocalSlot) return;
  std::int32_t expected = platform::kNoThreadLocalSlot;
  // Only one compare_exchange can succeed; a caller whose slot lost the race frees it, so one slot
  // remains.
  if (!taskSlot.compare_exchange_strong(expected, slot, std::memory_order_acq_rel)) {
    platform::FreeThreadLocalSlot(slot);
  }
}

void InitializeThreadFloatingPoint() {
  platform::ResetFloatingPointState(glsGetEnabledProcessorType() & ProcessorSSE);
}

// Gives atomic access to the record's plain int32 count field without changing the struct.
std::atomic_ref<std::int32_t> TaskCount(EslTaskRecord* record) {
  return std::atomic_ref<std::int32_t>(record->count);
}

}  // namespace

std::int32_t glsInitializeLibrary() {
  AllocateTaskSlot();
  // fetch_add returns the old value, so adding 1 gives the new count: the first start sees 1, and
  // a second start returns 2 and stops here.
  const std::int32_t count = libraryCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count != 1) return count;
  // The flags must be set before InitializeThreadFloatingPoint reads the SSE bit; 0 clears the
  // word and runs detection.
  glsEnableProcessorType(0);
  InitializeThreadFloatingPoint();
  (void)eslGetGlobalHeap();
  (void)glsInitializeTask();
  return static_cast<std::int32_t>(platform::RequestTimerResolution(kTimerResolutionMilliseconds));
}

std::int32_t glsCloseLibrary() {
  const std::int32_t count = libraryCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Only the close that brings the count to 0 tears down; two starts followed by one close return
  // 1 and leave everything in place.
  if (count != 0) return count;
  (void)glsCloseTask();
  // Takes the slot and empties the atomic in one step, so a later start allocates a fresh slot.
  platform::FreeThreadLocalSlot(taskSlot.exchange(platform::kNoThreadLocalSlot));
  eslFreeGlobalHeap();
  return 0;
}

std::int32_t glsInitializeTask() {
  const std::int32_t slot = taskSlot.load(std::memory_order_acquire);
  if (slot == platform::kNoThreadLocalSlot) return -1;
  auto* record = static_cast<EslTaskRecord*>(platform::GetThreadLocalValue(slot));
  // A thread's first open creates a zero-filled record, so its count starts at 0 and work_area at
  // null.
  if (!record) {
    record =
        static_cast<EslTaskRecord*>(eslHeapAllocate(nullptr, sizeof(EslTaskRecord), kHeapZeroFill));
    if (!record) return -1;
    // If the pointer cannot be stored, the record is freed here because nothing else would reach
    // it.
    if (!platform::SetThreadLocalValue(slot, record)) {
      (void)eslHeapFree(nullptr, record);
      return -1;
    }
  }
  const std::int32_t count = TaskCount(record).fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count != 1) return count;
  InitializeThreadFloatingPoint();
  InstallExceptionReport();
  return count;
}

std::int32_t glsCloseTask() {
  const std::int32_t slot = taskSlot.load(std::memory_order_acquire);
  if (slot == platform::kNoThreadLocalSlot) return -1;
  auto* record = static_cast<EslTaskRecord*>(platform::GetThreadLocalValue(slot));
  // A thread that never opened its task has no record, so closing it does nothing and returns 0.
  if (!record) return 0;
  const std::int32_t count = TaskCount(record).fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count != 0) return count;
  if (record->work_area) (void)eslHeapFree(nullptr, record->work_area);
  ReleaseExceptionReportThread();
  (void)eslHeapFree(nullptr, record);
  (void)platform::SetThreadLocalValue(slot, nullptr);
  return 0;
}

void glsEnableProcessorType(std::uint32_t flags) {
  if (flags) {
    // Nonzero flags are ORed in: enabling ProcessorMMX (0x02) on a word of 0x08 gives 0x0A.
    enabledProcessorType.fetch_or(flags, std::memory_order_relaxed);
    return;
  }
  // Clearing first makes detection replace any flags that were forced earlier instead of adding to
  // them.
  enabledProcessorType.store(0, std::memory_order_relaxed);
  const platform::ProcessorFeatures features = platform::DetectProcessorFeatures();
  std::uint32_t detected = 0;
  if (features.mmx) detected |= ProcessorMMX;
  if (features.sse) detected |= ProcessorSSE;
  enabledProcessorType.fetch_or(detected, std::memory_order_relaxed);
}

void glsDisableProcessorType(std::uint32_t flags) {
  // Clears only the given bits: disabling 0x08 from 0x0A leaves 0x02.
  enabledProcessorType.fetch_and(~flags, std::memory_order_relaxed);
}

std::uint32_t glsGetEnabledProcessorType() {
  return enabledProcessorType.load(std::memory_order_relaxed);
}
