#pragma once

#include <cstddef>
#include <memory>

#include "plugin/gui/IPicture.h"

// The editor's images, compiled into the module: on Windows as resources of type "PNG" under their
// bitmap ids, elsewhere as embedded files of resources/img under their path from the project's root,
// e.g. "resources/img/metal.png".
struct IEmbeddedResource {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// The image of bitmap `id` or, where images are embedded by name, of `name`; null when the module
// has none. On Windows, valid once SetResourceModule has been given the module's handle.
const IEmbeddedResource* FindEmbeddedResource(int id, const char* name);
inline const IEmbeddedResource* FindEmbeddedResource(const char* name) { return FindEmbeddedResource(0, name); }

#ifdef _WIN32
// The module whose resources hold the images (an HMODULE).
void SetResourceModule(void* module);
#endif

constexpr int kMaxPngSide = 16384;

// Decodes a whole PNG of 8 bits per sample (grey, grey with alpha, RGB, RGBA or a palette; not
// interlaced) of at most kMaxPngSide pixels a side into premultiplied pixels. Throws
// std::runtime_error saying what is wrong with anything else: truncated data, a bad checksum, an
// unsupported format.
IPicture DecodePng(const unsigned char* data, size_t size);

// The resource decoded once per process and shared by every instance. Any thread; throws as DecodePng.
std::shared_ptr<const IPicture> SharedImage(const IEmbeddedResource& resource);
