#pragma once

#include <cairo.h>

#include <cstddef>

// Files of resources/img, embedded in the module at build time; name is the path from the
// project's root, e.g. "resources/img/metal.png".
struct IEmbeddedResource {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Null when nothing of that name is embedded.
const IEmbeddedResource* FindEmbeddedResource(const char* name);

constexpr int kMaxPngSide = 16384;

// Decodes a PNG into a new premultiplied ARGB32 surface owned by the caller. Throws
// std::runtime_error with the decoder's reason for anything that is not a whole, valid PNG of at
// most kMaxPngSide pixels a side.
cairo_surface_t* DecodePng(const unsigned char* data, size_t size);

// The resource decoded once per process: a new reference to a surface that nobody may change.
// Instances share their images this way. Any thread; throws as DecodePng.
cairo_surface_t* SharedImage(const IEmbeddedResource& resource);
