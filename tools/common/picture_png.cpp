/*
 * Wraps libpng's simplified png_image interface over memory buffers. ReadPngHeader and DecodePng
 * both begin a read and reject a side outside 1 ... kMaxPictureSide; only DecodePng finishes the
 * read, into a packed RGBA buffer. EncodePng asks libpng for the encoded size first, then writes
 * into a buffer of that size. Each call uses its own zeroed png_image, so calls share no state.
 */
#include "tools/common/picture_png.h"

#include <png.h>

#include <cstring>

#include "graphics/picture.h"

namespace esl::tools {

bool LooksLikePng(const std::uint8_t* bytes, std::size_t size) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A null pointer or fewer than eight bytes fails before memcmp could read past the buffer.
  return bytes && size >= sizeof(kSignature) && std::memcmp(bytes, kSignature, 8) == 0;
}

bool ReadPngHeader(const std::uint8_t* bytes, std::size_t size, int* width, int* height,
                   bool* alpha, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes, size)) {
    *error = std::string("not a readable PNG: ") + png.message;
    return false;
  }
  // Only header fields are needed, so the read is released at once; width, height and format stay
  // readable in the struct.
  png_image_free(&png);
  if (png.width < 1 || png.height < 1 || png.width > kMaxPictureSide ||
      png.height > kMaxPictureSide) {
    *error = "PNG width or height outside 1 ... 16384";
    return false;
  }
  *width = static_cast<int>(png.width);
  *height = static_cast<int>(png.height);
  *alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  return true;
}

bool DecodePng(const std::uint8_t* bytes, std::size_t size, RgbaImage* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes, size)) {
    *error = std::string("not a readable PNG: ") + png.message;
    return false;
  }
  // Checked before allocating: at the 16384 x 16384 the message names, 4 bytes a pixel is already
  // 1 GiB.
  if (png.width < 1 || png.height < 1 || png.width > kMaxPictureSide ||
      png.height > kMaxPictureSide) {
    png_image_free(&png);
    *error = "PNG width or height outside 1 ... 16384";
    return false;
  }
  // libpng converts any colour type and bit depth to 8-bit RGBA, so the buffer is width x height x
  // 4 bytes, e.g. 24 for 3 x 2.
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    *error = std::string("damaged PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgba = std::move(pixels);
  return true;
}

bool EncodePng(const RgbaImage& image, std::vector<std::uint8_t>* out, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, image.rgba.data(), 0, nullptr)) {
    *error = std::string("cannot write PNG: ") + png.message;
    return false;
  }
  out->resize(size);
  // size becomes the bytes actually written, and the resize below trims the buffer to it.
  if (!png_image_write_to_memory(&png, out->data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    *error = std::string("cannot write PNG: ") + png.message;
    return false;
  }
  out->resize(size);
  return true;
}

}  // namespace esl::tools
