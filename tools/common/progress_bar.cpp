#include "tools/common/progress_bar.h"

#include <algorithm>

#include "platform/file_system.h"

namespace esl::tools {

namespace {

constexpr std::uint32_t kBarWidth = 30;
// Labels are cut so that the line fits an 80-column terminal.
constexpr std::size_t kLabelBytes = 40;

int Percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, std::uint64_t totalBytes, std::uint64_t minimumBytes)
    : stream_(stream),
      enabled_(totalBytes >= minimumBytes && platform::IsTerminal(stream)),
      total_(totalBytes) {}

ProgressBar::~ProgressBar() { Clear(); }

std::string ProgressBar::Render(std::uint64_t done, std::uint64_t total, std::uint32_t width,
                                const std::string& label) {
  const int percent = Percent(done, total);
  const auto filled = static_cast<std::uint32_t>(percent * width / 100);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of string additions.
  std::string line = "[";
  line.append(filled, '#').append(width - filled, ' ').append("] ");
  const std::string number = std::to_string(percent);
  line.append(3 - std::min<std::size_t>(3, number.size()), ' ').append(number).append("% ");
  if (label.size() > kLabelBytes) {
    // Keep the end of the name, which tells files apart; never cut inside a UTF-8 character.
    std::size_t start = label.size() - (kLabelBytes - 3);
    while (start < label.size() && (static_cast<unsigned char>(label[start]) & 0xC0) == 0x80) {
      ++start;
    }
    line.append("...").append(label, start, std::string::npos);
  } else {
    line += label;
  }
  return line;
}

void ProgressBar::Advance(std::uint64_t bytes, const std::string& label) {
  done_ += bytes;
  if (!enabled_) return;
  const int percent = Percent(done_, total_);
  if (percent == lastPercent_ && label == lastLabel_) return;
  lastPercent_ = percent;
  lastLabel_ = label;
  // "\033[K" clears what a longer previous line left.
  std::fprintf(stream_, "\r%s\033[K", Render(done_, total_, kBarWidth, label).c_str());
  std::fflush(stream_);
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
  lastPercent_ = -1;
  lastLabel_.clear();
}

}  // namespace esl::tools
