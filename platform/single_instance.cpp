#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/debug_trace.h"
#include "platform/runtime_folder.h"

namespace platform {
namespace {

constexpr int kBusyRetryCount = 5;
constexpr useconds_t kBusyRetryMicroseconds = 2000;

// FNV-1a over the folded class name, a zero byte and the title: a fixed-length file name that
// no title byte can turn into a path.
std::string LockPath(std::string_view className, std::string_view title) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  std::uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  };
  for (char c : className) mix(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  mix(0);
  for (char c : title) mix(static_cast<unsigned char>(c));
  char name[40];
  std::snprintf(name, sizeof name, "/window-%016llx.lock", static_cast<unsigned long long>(hash));
  return folder + name;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Claim(std::string_view className,
                                                      std::string_view title,
                                                      ClaimResult* result) {
  ClaimResult ignored;
  ClaimResult& outcome = result ? *result : ignored;
  outcome = ClaimResult::Unavailable;
  std::string path = LockPath(className, title);
  if (path.empty()) return nullptr;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    DebugTrace("single-instance lock file cannot be opened\n");
    return nullptr;
  }
  // IsClaimed holds a shared lock for a moment: retry a few times before calling the claim held,
  // so that a probe from a third process cannot make a claim fail.
  int busyCount = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && ++busyCount < kBusyRetryCount) {
      usleep(kBusyRetryMicroseconds);
      continue;
    }
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      outcome = ClaimResult::HeldElsewhere;
    } else {
      DebugTrace("single-instance lock cannot be taken\n");
    }
    return nullptr;
  }
  outcome = ClaimResult::Claimed;
  return std::unique_ptr<SingleInstance>(new SingleInstance(fd));
}

bool SingleInstance::IsClaimed(std::string_view className, std::string_view title) {
  std::string path = LockPath(className, title);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // never claimed since the folder was made
  bool held = false;
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    held = errno == EWOULDBLOCK;
    break;
  }
  close(fd);  // also drops the shared probe lock
  return held;
}

SingleInstance::~SingleInstance() { close(fd_); }

}  // namespace platform
