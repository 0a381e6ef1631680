// ProgressBar: a one-line bar redrawn in place ("\r") on a terminal stream, for long work. It
// draws nothing when disabled (the stream is not a terminal, or the work is short), so that logs
// and pipes stay clean. Redraws only when the shown percentage or label changes. One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace esl::tools {

class ProgressBar {
 public:
  // Enabled when `stream` is a terminal and `totalBytes` is at least `minimumBytes`.
  ProgressBar(std::FILE* stream, std::uint64_t totalBytes, std::uint64_t minimumBytes);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool IsEnabled() const { return enabled_; }
  // Marks `bytes` more of the total as done, within the item named `label` (UTF-8).
  void Advance(std::uint64_t bytes, const std::string& label);
  // Clears the line, so that messages that follow start on a clean line.
  void Clear();

  // The text of the bar for `done` of `total` bytes, `width` characters between the brackets.
  static std::string Render(std::uint64_t done, std::uint64_t total, std::uint32_t width,
                            const std::string& label);

 private:
  std::FILE* stream_;
  bool enabled_;
  bool shown_ = false;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int lastPercent_ = -1;
  std::string lastLabel_;
};

}  // namespace esl::tools
