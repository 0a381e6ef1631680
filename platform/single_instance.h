// One window of a given class and title per user session: the claim behind FindWindow across
// processes. A claim is an exclusive flock on a lock file in the runtime folder
// (platform/runtime_folder.h), named after the class (ASCII case folded, as Windows compares
// class names) and the title (bytes as given). The kernel drops the lock when the holder ends in
// any way, so a crashed program never blocks the next start; the file is opened close-on-exec, so
// programs started by the holder do not keep it. Two processes claiming at the same moment: exactly
// one succeeds. Any thread may call; a SingleInstance object is not shared between threads.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

enum class ClaimResult {
  Claimed,        // the caller now holds the claim
  HeldElsewhere,  // another holder (any process, or another claim in this one) has it
  Unavailable,    // no lock could be taken (runtime folder or lock file unusable); traced
};

class SingleInstance {
 public:
  // Claims (className, title). The claim is held while the returned object lives; it is null
  // unless *result is Claimed. result may be null.
  [[nodiscard]] static std::unique_ptr<SingleInstance> Claim(std::string_view className,
                                                             std::string_view title,
                                                             ClaimResult* result);
  // True when someone holds the claim right now. Does not take it.
  [[nodiscard]] static bool IsClaimed(std::string_view className, std::string_view title);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
