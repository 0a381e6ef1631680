// Library and thread start-up: processor detection, floating-point set-up, the global heap and
// the per-thread task records. Start the library once per process (glsInitializeLibrary) before
// using any library object; each further thread that uses the library opens and closes its task
// in pairs. Every function may be called from any thread; the counts change atomically.
// Processor detection and the first start are meant to run before other library threads exist.
#pragma once

#include <cstdint>

// Vector instruction sets the library may use (flags of one 32-bit word).
enum ProcessorType : std::uint32_t {
  ProcessorMMX = 0x02,
  ProcessorSSE = 0x08,
};

// One per thread, in the library's thread-local slot, allocated from the global heap.
struct EslTaskRecord {
  std::int32_t count;  // opens minus closes of this thread's task
  void* work_area;     // per-thread work area; never created by this system, freed if set
};

// Counts a start. The first start allocates the task slot, detects the processor, resets the
// calling thread's floating-point state, creates the global heap, opens the calling thread's task
// and returns the timer-resolution request's result (0 when granted). Later starts return the new
// count and do nothing else.
std::int32_t glsInitializeLibrary();
// Counts a close and returns the new count; at 0 closes the calling thread's task, frees the task
// slot and frees the global heap (every block in it goes).
std::int32_t glsCloseLibrary();
// Opens the calling thread's task and returns its new count (1 on the first open, which resets
// the thread's floating-point state and installs the exception report, see exception_report.h);
// -1 when the library has no task slot or no memory for the record.
std::int32_t glsInitializeTask();
// Closes the calling thread's task and returns its new count; at 0 the record is freed. -1 without
// a task slot; 0 when the thread has no task.
std::int32_t glsCloseTask();
// Adds `flags` to the enabled processor types; 0 clears the word and runs detection again.
void glsEnableProcessorType(std::uint32_t flags);
void glsDisableProcessorType(std::uint32_t flags);
std::uint32_t glsGetEnabledProcessorType();
