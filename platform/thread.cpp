#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define ESL_HAS_SINGLE_THREADED 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/kernel_internal.h"

namespace platform {
namespace internal {

struct ThreadState : ObjectState {
  std::uint32_t exitCode = STILL_ACTIVE;  // guarded by KernelMutex
};

namespace {

std::atomic<ThreadId> nextThreadId{1};
thread_local ThreadId currentThreadId = 0;

struct ThreadBoot {
  std::shared_ptr<ThreadState> state;
  ThreadStart start;
  void* parameter;
  ThreadPriority priority;
  ThreadId id;
};

void* RunThread(void* raw) {
  std::unique_ptr<ThreadBoot> boot(static_cast<ThreadBoot*>(raw));
  BindCurrentThreadId(boot->id);
  if (boot->priority != ThreadPriority::Normal) SetCurrentThreadPriority(boot->priority);
  const std::uint32_t exitCode = boot->start(boot->parameter);
  // The queue goes first, so that whoever sees the thread ended also sees posts to it fail.
  EndCurrentThreadQueue();
  std::lock_guard lock(KernelMutex());
  boot->state->exitCode = exitCode;
  Signal(*boot->state);
  return nullptr;
}

// Nice values relative to the process's own. Linux keeps one nice value per thread; the steps
// follow the Win32 levels loosely (what matters is the order).
int NiceOffset(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Idle:
      return 19;
    case ThreadPriority::Lowest:
      return 4;
    case ThreadPriority::BelowNormal:
      return 2;
    case ThreadPriority::Normal:
      return 0;
    case ThreadPriority::AboveNormal:
      return -2;
    case ThreadPriority::Highest:
      return -4;
    case ThreadPriority::TimeCritical:
      return -10;
  }
  return 0;
}

}  // namespace

ThreadId AllocateThreadId() {
  ThreadId id;
  do {
    id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);  // 0 means "no thread" after the counter wraps
  return id;
}

void BindCurrentThreadId(ThreadId id) { currentThreadId = id; }

}  // namespace internal

ThreadId CurrentThreadId() {
  if (internal::currentThreadId == 0) internal::currentThreadId = internal::AllocateThreadId();
  return internal::currentThreadId;
}

Thread::Thread(std::shared_ptr<internal::ThreadState> state, ThreadId id)
    : Waitable(std::move(state)), id_(id) {}

std::unique_ptr<Thread> Thread::Start(ThreadStart start, void* parameter, ThreadPriority priority) {
  if (!start) return nullptr;
  auto state = std::make_shared<internal::ThreadState>();
  const ThreadId id = internal::AllocateThreadId();
  auto boot = std::make_unique<internal::ThreadBoot>(
      internal::ThreadBoot{state, start, parameter, priority, id});

  internal::CreateQueueFor(id);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    internal::RemoveQueueOf(id);
    return nullptr;
  }
  // Detached: the handle may go before the thread ends; ending is reported through the state.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t native;
  const int error = pthread_create(&native, &attributes, internal::RunThread, boot.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    internal::RemoveQueueOf(id);
    return nullptr;
  }
  boot.release();  // now owned by the thread
  return std::unique_ptr<Thread>(new Thread(std::move(state), id));
}

std::uint32_t Thread::ExitCode() const {
  std::lock_guard lock(internal::KernelMutex());
  return static_cast<const internal::ThreadState&>(State()).exitCode;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // On Linux getpriority/setpriority with a thread id act on that one thread; the process id
  // reads the main thread's value, the base the offsets apply to.
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base == -1 && errno != 0) return false;
  const int nice = std::clamp(base + internal::NiceOffset(priority), -20, 19);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

bool ProcessIsSingleThreaded() {
#if defined(ESL_HAS_SINGLE_THREADED)
  // The C library clears it before another thread is created.
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

}  // namespace platform
