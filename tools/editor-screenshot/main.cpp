// Writes the editor as it looks at the default state, drawn off-screen, to the PNG file named
// on the command line (the README's screenshot).
#include <cairo.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: editor-screenshot OUTPUT.png\n");
    return 2;
  }
  try {
    Tamsor plug;
    std::vector<IRECT> changed;
    plug.GetGUI()->Draw(changed, true);
    const cairo_status_t status = cairo_surface_write_to_png(plug.GetGUI()->Surface(), argv[1]);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "editor-screenshot: %s: %s\n", argv[1], cairo_status_to_string(status));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "editor-screenshot: %s\n", e.what());
    return 1;
  }
  return 0;
}
