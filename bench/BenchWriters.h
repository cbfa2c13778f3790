#pragma once
// Writers of the benchmarks' generated pictures: baseline JPEG through
// libjpeg and binary PPM, from an im24bgr bitmap; and the folder a
// benchmark generates its set into.

#include <jpeglib.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/ImBitmap.h"

inline bool WriteJpeg(const std::string& path, TImBitmap& b, int quality) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(b.Width());
  c.image_height = static_cast<JDIMENSION>(b.Height());
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> rgb(static_cast<size_t>(b.Width()) * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* row = b.Scanline(static_cast<int>(c.next_scanline));
    for (int x = 0; x < b.Width(); ++x) {
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
    JSAMPROW r = rgb.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

inline bool WritePpm(const std::string& path, TImBitmap& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::vector<uint8_t> rgb(static_cast<size_t>(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
  }
  return std::fclose(f) == 0;
}

// Generates a benchmark's set with generate(folder): into keep when given
// (made if need be), else into a new folder /tmp/<prefix>-XXXXXX, which
// `remove` tells the caller to delete when done. Prints what and how long;
// false, with the reason on stderr, when the set cannot be made (a
// temporary folder is then deleted already).
inline bool GenerateSet(const char* program, const char* prefix, const std::string& keep, const std::string& what,
                        const std::function<bool(const std::string&)>& generate, std::string& folder,
                        bool& remove) {
  remove = false;
  if (!keep.empty()) {
    folder = keep;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  } else {
    std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      return false;
    }
    folder = templ;
    remove = true;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::printf("Generating %s in %s ...\n", what.c_str(), folder.c_str());
  std::fflush(stdout);
  if (!generate(folder)) {
    std::fprintf(stderr, "%s: cannot make the set in %s\n", program, folder.c_str());
    if (remove) std::filesystem::remove_all(folder);
    return false;
  }
  std::printf("  done in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}
