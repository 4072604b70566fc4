// Debian's libpng as the reference decoder: any PNG to 16-bit RGBA, alpha straight, as the
// reader gives it. For the tests and the fuzz target only.
#ifndef KOVRELINJECTOR_TESTS_PNG_LIBPNG_H
#define KOVRELINJECTOR_TESTS_PNG_LIBPNG_H

#include <png.h>

#include <cstring>
#include <vector>

#include "image/pngreader.h"

namespace kovrel::testing {

inline bool decodeWithLibpng(const std::vector<unsigned char>& file, Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    return false;
  }
  // Linear 16-bit RGBA would premultiply: read the rows with the low-level interface instead.
  png_image_free(&image);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Reading {
    const std::vector<unsigned char>* file;
    std::size_t at;
  } reading{&file, 0};
  std::vector<std::vector<png_byte>> rows;
  if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp): libpng reports only by longjmp
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reading, [](png_structp p, png_bytep data, png_size_t size) {
    auto* r = static_cast<Reading*>(png_get_io_ptr(p));
    if (r->file->size() - r->at < size) {
      png_error(p, "cut");
    }
    std::memcpy(data, r->file->data() + r->at, size);
    r->at += size;
  });
  png_set_user_limits(png, PngReader::kMaxSide, PngReader::kMaxSide);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  rows.assign(height, std::vector<png_byte>(png_get_rowbytes(png, info)));
  std::vector<png_bytep> pointers(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pointers[i] = rows[i].data();
  }
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  picture.width = width;
  picture.height = height;
  picture.rgba.clear();
  picture.rgba.reserve(std::size_t{width} * height * 4);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
      picture.rgba.push_back(static_cast<std::uint16_t>(row[i] << 8 | row[i + 1]));
    }
  }
  return true;
}

}  // namespace kovrel::testing

#endif
