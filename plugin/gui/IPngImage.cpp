/*
 * Finds embedded PNG files by name, decodes them into cairo surfaces and keeps one decoded surface
 * per resource. SharedImage calls DecodePng on the first request for a resource and hands out
 * further references to the same surface afterwards. Failures leave DecodePng as exceptions, with
 * the decoder's state and the surface released by their guards.
 */
#include "plugin/gui/IPngImage.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Generated from resources/img.
extern const IEmbeddedResource kEmbeddedResources[];
extern const int kNumEmbeddedResources;

const IEmbeddedResource* FindEmbeddedResource(const char* name) {
  // A null name fails the loop condition at once, so it gives null just as an unknown name does.
  for (int i = 0; name && i < kNumEmbeddedResources; ++i)
    if (std::strcmp(kEmbeddedResources[i].name, name) == 0) return &kEmbeddedResources[i];
  return nullptr;
}

cairo_surface_t* DecodePng(const unsigned char* data, size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  struct Release {
    void operator()(png_image* i) const { png_image_free(i); }
  };
  std::unique_ptr<png_image, Release> guard(&image);
  if (!png_image_begin_read_from_memory(&image, data, size)) throw std::runtime_error(image.message);
  // Checked from the header alone, before any pixel memory is allocated for the claimed size.
  if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide)
    throw std::runtime_error("image size " + std::to_string(image.width) + " x " + std::to_string(image.height));
  // Cairo's ARGB32 is a native-endian 0xAARRGGBB word.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  image.format = PNG_FORMAT_BGRA;
#else
  image.format = PNG_FORMAT_ARGB;
#endif
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(surface, cairo_surface_destroy);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("no memory for the image");
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (!png_image_finish_read(&image, nullptr, pixels, stride, nullptr)) throw std::runtime_error(image.message);
  // The decoder gives straight alpha; cairo wants it premultiplied.
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x], a = p >> 24;
      if (a == 255) continue;
      // Adding 127 rounds to the nearest step: c = 200 at a = 128 gives (25600 + 127) / 255 = 100.
      auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | mul(p >> 16 & 0xFF) << 16 | mul(p >> 8 & 0xFF) << 8 | mul(p & 0xFF);
    }
  }
  cairo_surface_mark_dirty(surface);
  return owned.release();
}

cairo_surface_t* SharedImage(const IEmbeddedResource& resource) {
  static struct Cache {
    std::mutex lock;
    std::vector<std::pair<const IEmbeddedResource*, cairo_surface_t*>> images;
    ~Cache() {
      for (auto& i : images) cairo_surface_destroy(i.second);
    }
  } cache;
  // Held through the decoding too, so two threads asking for the same resource cannot both decode
  // it. Entries are matched by the resource's address, not its name.
  std::lock_guard<std::mutex> lock(cache.lock);
  for (auto& i : cache.images)
    if (i.first == &resource) return cairo_surface_reference(i.second);
  cairo_surface_t* surface = DecodePng(resource.data, resource.size);
  try {
    cache.images.emplace_back(&resource, surface);
  } catch (...) {
    cairo_surface_destroy(surface);
    throw;
  }
  // The cache keeps the reference DecodePng returned; the caller gets a second one, and destroying
  // that leaves the cached surface alive.
  return cairo_surface_reference(surface);
}
