// Debian's libpng as the reference decoder: any PNG to 16-bit RGBA, alpha straight, as the
// reader gives it. For the tests and the fuzz target only.
#ifndef KOVRELINJECTOR_TESTS_PNG_LIBPNG_H
#define KOVRELINJECTOR_TESTS_PNG_LIBPNG_H

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/pngreader.h"

namespace kovrel::testing {

namespace libpng {

// libpng leaves by longjmp, which runs no destructor and may lose what a frame changed since
// its setjmp. So every object with a destructor lives here, in the caller's frame, and the
// functions that call setjmp hold only libpng's calls and plain values.
struct Reading {
  const std::vector<unsigned char>* file = nullptr;
  std::size_t at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;

  Reading() = default;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() { png_destroy_read_struct(&png, &info, nullptr); }
};

inline void readFromMemory(png_structp png, png_bytep data, png_size_t size) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (reading->file->size() - reading->at < size) {
    png_error(png, "cut");
  }
  std::memcpy(data, reading->file->data() + reading->at, size);
  reading->at += size;
}

// Quiet: a message on every refused picture would only slow the fuzz target down.
inline void refuse(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
inline void passOver(png_structp /*png*/, png_const_charp /*message*/) {}

// Up to the rows: the header and the chunks before the image data, and the conversions.
inline bool readHead(Reading& reading) {
  if (setjmp(png_jmpbuf(reading.png))) {  // NOLINT(cert-err52-cpp): libpng reports by longjmp
    return false;
  }
  png_set_read_fn(reading.png, &reading, readFromMemory);
  png_set_user_limits(reading.png, PngReader::kMaxSide, PngReader::kMaxSide);
  png_read_info(reading.png, reading.info);
  png_set_expand(reading.png);
  png_set_expand_16(reading.png);
  png_set_gray_to_rgb(reading.png);
  png_set_add_alpha(reading.png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(reading.png);
  png_read_update_info(reading.png, reading.info);
  return true;
}

// The rows, into the buffers the caller made, and the chunks after them.
inline bool readRest(Reading& reading) {
  if (setjmp(png_jmpbuf(reading.png))) {  // NOLINT(cert-err52-cpp): libpng reports by longjmp
    return false;
  }
  png_read_image(reading.png, reading.rows.data());
  png_read_end(reading.png, nullptr);
  return true;
}

}  // namespace libpng

inline bool decodeWithLibpng(const std::vector<unsigned char>& file, Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    return false;
  }
  // Linear 16-bit RGBA would premultiply: read the rows with the low-level interface instead.
  png_image_free(&image);
  libpng::Reading reading;
  reading.file = &file;
  reading.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng::refuse, libpng::passOver);
  if (reading.png == nullptr) {
    return false;
  }
  reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr || !libpng::readHead(reading)) {
    return false;
  }
  const png_uint_32 width = png_get_image_width(reading.png, reading.info);
  const png_uint_32 height = png_get_image_height(reading.png, reading.info);
  const std::size_t rowBytes = png_get_rowbytes(reading.png, reading.info);
  reading.pixels.resize(rowBytes * height);
  reading.rows.resize(height);
  for (std::size_t i = 0; i < reading.rows.size(); ++i) {
    reading.rows[i] = reading.pixels.data() + i * rowBytes;
  }
  if (!libpng::readRest(reading)) {
    return false;
  }
  picture.width = width;
  picture.height = height;
  picture.rgba.clear();
  picture.rgba.reserve(reading.pixels.size() / 2);
  for (std::size_t i = 0; i + 1 < reading.pixels.size(); i += 2) {
    picture.rgba.push_back(
        static_cast<std::uint16_t>(reading.pixels[i] << 8 | reading.pixels[i + 1]));
  }
  return true;
}

}  // namespace kovrel::testing

#endif
