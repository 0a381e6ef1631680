// The library heap against the C library's allocator on one mixed workload: sizes from 8 B to
// 4 KiB (log-uniform), frees in random order, a quarter of the operations on live blocks being
// reallocations. The range argument is the number of slots (about 4/7 of them live at a time).
// Both run in the same process on the same operations. Ends with the throughput ratios
// esl heap / glibc per slot count, for the default (locked) heap and for an unlocked one: from
// the benchmark rows' medians, then from the two allocators timed pass by pass in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library/core/heap.h"

namespace {

constexpr int kOperations = 200000;

struct Operation {
  std::uint32_t slot;
  std::uint32_t size;
  bool reallocate;  // for a live slot: reallocate, else free; an empty slot always allocates
};

std::uint32_t RandomSize(std::mt19937& random) {
  const std::uint32_t low = 8u << (random() % 9);  // 8 ... 2048
  return low + random() % low;                     // up to 4095
}

const std::vector<Operation>& Workload(std::uint32_t slots) {
  static std::map<std::uint32_t, std::vector<Operation>> cache;
  std::vector<Operation>& operations = cache[slots];
  if (operations.empty()) {
    std::mt19937 random(2024);
    operations.reserve(kOperations);
    for (int i = 0; i < kOperations; ++i) {
      operations.push_back({static_cast<std::uint32_t>(random() % slots), RandomSize(random), random() % 4 == 0});
    }
  }
  return operations;
}

// One pass over the operations: allocate into an empty slot, else free or reallocate.
template <typename Allocator>
void RunPass(Allocator& allocator, const std::vector<Operation>& operations, std::vector<unsigned char*>& slots) {
  for (const Operation& operation : operations) {
    unsigned char*& slot = slots[operation.slot];
    if (!slot) {
      slot = static_cast<unsigned char*>(allocator.Allocate(operation.size));
      slot[0] = 1;
    } else if (operation.reallocate) {
      slot = static_cast<unsigned char*>(allocator.Reallocate(slot, operation.size));
      slot[operation.size - 1] = 2;
    } else {
      allocator.Free(slot);
      slot = nullptr;
    }
  }
}

// Steady state: an untimed pass fills the slots, then every iteration runs the same pass on
// what the previous one left.
template <typename Allocator>
void RunWorkload(benchmark::State& state, Allocator& allocator) {
  const auto slotCount = static_cast<std::uint32_t>(state.range(0));
  const std::vector<Operation>& operations = Workload(slotCount);
  std::vector<unsigned char*> slots(slotCount, nullptr);
  RunPass(allocator, operations, slots);
  for (auto _ : state) {
    RunPass(allocator, operations, slots);
    benchmark::ClobberMemory();
  }
  for (unsigned char* slot : slots) {
    if (slot) allocator.Free(slot);
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}

struct EslHeapAllocator {
  explicit EslHeapAllocator(std::uint32_t flags) : heap(eslHeapCreate(0, 0, flags)) {}
  ESLHeap heap;
  ~EslHeapAllocator() { eslHeapDestroy(heap); }
  void* Allocate(std::size_t size) { return eslHeapAllocate(heap, size, 0); }
  void* Reallocate(void* pointer, std::size_t size) { return eslHeapReallocate(heap, pointer, size, 0); }
  void Free(void* pointer) { (void)eslHeapFree(heap, pointer); }
};

struct GlibcAllocator {
  void* Allocate(std::size_t size) { return std::malloc(size); }
  void* Reallocate(void* pointer, std::size_t size) { return std::realloc(pointer, size); }
  void Free(void* pointer) { std::free(pointer); }
};

void EslHeapMixed(benchmark::State& state) {
  EslHeapAllocator allocator(0);
  RunWorkload(state, allocator);
}

// The same without the heap's lock, as a single-threaded caller may ask: glibc takes no locks in
// a single-threaded process, so this row shows what the lock costs.
void EslHeapMixedNoLock(benchmark::State& state) {
  EslHeapAllocator allocator(kHeapNoLock);
  RunWorkload(state, allocator);
}

void GlibcMixed(benchmark::State& state) {
  GlibcAllocator allocator;
  RunWorkload(state, allocator);
}

BENCHMARK(EslHeapMixed)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(EslHeapMixedNoLock)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(GlibcMixed)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the processor time per iteration of every run (of every
// repetition) for the closing ratios. Processor time and the median of the repetitions, so that
// other work on the machine skews them less.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedCPUTime());
    }
  }
  // Median time of the named benchmark, 0 when it did not run.
  double Median(const std::string& name) {
    std::vector<double>& values = times_[name];
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Processor seconds of one pass.
template <typename Allocator>
double TimedPass(Allocator& allocator, const std::vector<Operation>& operations,
                 std::vector<unsigned char*>& slots) {
  const std::clock_t start = std::clock();
  RunPass(allocator, operations, slots);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The two allocators pass by pass in turn, so that both see the machine in the same state: the
// median over rounds of glibc's time / the heap's.
double PairedRatio(std::uint32_t slotCount, std::uint32_t flags, int rounds) {
  const std::vector<Operation>& operations = Workload(slotCount);
  EslHeapAllocator esl(flags);
  GlibcAllocator glibc;
  std::vector<unsigned char*> eslSlots(slotCount, nullptr);
  std::vector<unsigned char*> glibcSlots(slotCount, nullptr);
  RunPass(esl, operations, eslSlots);
  RunPass(glibc, operations, glibcSlots);
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const double eslTime = TimedPass(esl, operations, eslSlots);
    const double glibcTime = TimedPass(glibc, operations, glibcSlots);
    ratios.push_back(glibcTime / eslTime);
  }
  for (unsigned char* slot : eslSlots) {
    if (slot) esl.Free(slot);
  }
  for (unsigned char* slot : glibcSlots) {
    if (slot) glibc.Free(slot);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* slots : {"1024", "8192"}) {
    const double glibc = reporter.Median(std::string("GlibcMixed/") + slots);
    const double esl = reporter.Median(std::string("EslHeapMixed/") + slots);
    const double eslNoLock = reporter.Median(std::string("EslHeapMixedNoLock/") + slots);
    if (glibc == 0) continue;
    if (esl != 0) std::printf("esl heap / glibc throughput, %s slots: %.2f\n", slots, glibc / esl);
    if (eslNoLock != 0) {
      std::printf("esl heap without lock / glibc throughput, %s slots: %.2f\n", slots, glibc / eslNoLock);
    }
  }
  // The same ratios pass by pass, the figure to compare with a goal: the rows above run seconds
  // apart, and on a shared machine their ratio moves by a quarter from run to run.
  constexpr int kRounds = 31;
  for (const std::uint32_t slots : {1024u, 8192u}) {
    std::printf("esl heap / glibc throughput, pass by pass, %u slots: %.2f\n", slots,
                PairedRatio(slots, 0, kRounds));
    std::printf("esl heap without lock / glibc throughput, pass by pass, %u slots: %.2f\n", slots,
                PairedRatio(slots, kHeapNoLock, kRounds));
  }
  return 0;
}
