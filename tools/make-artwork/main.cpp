#include <cstdio>

#include "tools/make-artwork/artwork.h"

// Draws the editor's images into the folder given (normally resources/img).
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-artwork FOLDER\n");
    return 2;
  }
  const bool written = artwork::WriteAll(argv[1]);
  artwork::ReleaseFontCaches();
  return written ? 0 : 1;
}
