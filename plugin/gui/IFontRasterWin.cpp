/*
 * Turns UTF-8 text into metrics and 8-bit glyph coverage with GDI. Measuring and drawing share one
 * memory DC, and both select their font first, so neither depends on what the last call left
 * there. Rasterize draws white on black into a temporary bitmap and copies the grey levels out.
 */
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/gui/IFontRaster.h"

namespace {

// The length -1 makes Windows count the terminator too: "Gain" gives n = 5, and the resize leaves
// 4 characters. A failed conversion gives 0 and ends as an empty string.
std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

}  // namespace

struct IFontRaster::Faces {
  HDC dc = CreateCompatibleDC(nullptr);
  std::vector<std::pair<std::string, HFONT>> fonts;
  ~Faces() {
    // The DC goes first, because GDI does not delete a font that is still selected into one.
    if (dc) DeleteDC(dc);
    for (auto& f : fonts) DeleteObject(f.second);
  }

  // Grey antialiasing, never ClearType: the coverage is one value per pixel.
  HFONT Get(const IText& style) {
    const std::string key = style.font + ":" + std::to_string(style.size) + (style.bold ? ":bold" : "") +
                            (style.italic ? ":italic" : "");
    for (auto& f : fonts)
      if (f.first == key) return f.second;
    HFONT font = CreateFontW(-style.size, 0, 0, 0, style.bold ? FW_BOLD : FW_NORMAL, style.italic, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             VARIABLE_PITCH | FF_SWISS, Wide(style.font.c_str()).c_str());
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts.emplace_back(key, font);
    return font;
  }
};

IFontRaster::IFontRaster() : mFaces(std::make_unique<Faces>()) {}
IFontRaster::~IFontRaster() = default;

IFontRaster::Metrics IFontRaster::Measure(const IText& style, const char* text) {
  const std::wstring w = Wide(text);
  SelectObject(mFaces->dc, mFaces->Get(style));
  SIZE size{};
  GetTextExtentPoint32W(mFaces->dc, w.c_str(), static_cast<int>(w.size()), &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(mFaces->dc, &tm);
  return {static_cast<double>(size.cx), static_cast<double>(tm.tmAscent)};
}

void IFontRaster::Rasterize(const IText& style, const char* text, int x, int baseline, ICoverage& out) {
  out = ICoverage{};
  const std::wstring w = Wide(text);
  if (w.empty()) return;
  HDC dc = mFaces->dc;
  SelectObject(dc, mFaces->Get(style));
  SIZE size{};
  GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Overhangs of italic or bold glyphs get a margin on either side.
  const int margin = 2 + tm.tmOverhang + tm.tmAveCharWidth / 2;
  // With cx = 40 and a margin of 5 the bitmap is 50 wide. The two extra rows leave one above and
  // one below the font's height.
  const int width = size.cx + 2 * margin, height = tm.tmHeight + 2;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return;
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  SetTextAlign(dc, TA_LEFT | TA_BASELINE | TA_NOUPDATECP);
  const int penY = 1 + tm.tmAscent;
  TextOutW(dc, margin, penY, w.c_str(), static_cast<int>(w.size()));
  // GDI may batch its drawing; the flush finishes it before the bits are read directly.
  GdiFlush();
  // Pixel (margin, penY) of the bitmap has to land on (x, baseline), so the area starts that far
  // left and up.
  out.Reset({x - margin, baseline - penY, x - margin + width, baseline - penY + height});
  const auto* px = static_cast<const uint32_t*>(bits);
  // White on black in grey gives equal colour channels, so green alone is the coverage. Rows of
  // 32-bit pixels have no padding, so one index runs through both buffers.
  for (size_t i = 0; i < out.a.size(); ++i) out.a[i] = static_cast<uint8_t>(px[i] >> 8 & 0xFF);
  SelectObject(dc, old);
  DeleteObject(bitmap);
}
