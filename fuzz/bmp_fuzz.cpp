// Decodes the input as a bitmap into a picture and as an alpha companion, then draws the picture
// with and without alpha onto a small screen at a position taken from the input. Reads or writes
// outside a buffer, a decoder that disagrees with CheckBmp, and leaked blocks are the faults
// looked for.
#include <cstddef>
#include <cstdint>

#include "graphics/image_loader.h"
#include "graphics/screen.h"
#include "graphics/zeroed_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t liveBlocks = ZeroedLiveBlockCount();
  {
    Screen screen(nullptr, 64, 48);
    Picture* picture = screen.CreatePicture(0, 0);
    const int decoded = DecodeBmpInto(&screen, data, size, picture);
    const bool checked = CheckBmp(data, size, BmpPurpose::Picture).status == BmpStatus::Ok;
    if ((decoded == 1) != checked) __builtin_trap();
    // The companion decoded after the picture: the sizes may differ, and the picture must stay
    // drawable either way.
    if (DecodeAlphaBmpInto(&screen, data, size, picture) == 1) picture->hasAlpha = 1;
    const int x = size > 0 ? static_cast<std::int8_t>(data[size - 1]) : 0;
    const int y = size > 1 ? static_cast<std::int8_t>(data[size - 2]) : 0;
    const Rect source{x / 2, y / 3, x * 5, y * 7};
    (void)screen.DrawPicture(x, y, &source, picture);
    (void)DecodeBmpInto(&screen, data, size, picture);
    (void)screen.DrawPictureToBackground(-x, -y, nullptr, picture);
  }
  if (ZeroedLiveBlockCount() != liveBlocks) __builtin_trap();
  return 0;
}
