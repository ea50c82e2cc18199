/*
 * Draws the plug-in's editor into a cairo image surface and compares the pixels with the committed
 * image files. The tests build on each other: first the PNG decoder, against those files and small
 * hand-made images, then the fill primitive, then the whole editor. The editor tests share a
 * fixture with a plug-in and the reference pictures, from which the expected look of a control is
 * composed. Those that watch a change draw everything first, so that nothing is left marked, make
 * the change, draw again, and then check the reported rectangles and the surface.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "EditorTestKit.h"
#include "plugin/gui/IKnobMultiControlText.h"
#include "plugin/gui/IPngImage.h"

namespace {

const char* const kMetal = "resources/img/metal.png";
const char* const kUni = "resources/img/uni-small.png";
const char* const kBi = "resources/img/bi-small.png";
const char* const kSwitch = "resources/img/switch2-small.png";

class EditorDrawing : public ::testing::Test {
 protected:
  // Draws what is marked and answers the rectangles reported.
  std::vector<IRECT> Draw(bool all = false) {
    std::vector<IRECT> changed;
    plug.Gui().Draw(changed, all);
    return changed;
  }
  Pixels Screen(IRECT r) { return Read(plug.Gui().Surface(), r); }

  // A knob with text draws its picture in only a part of its rectangle, so comparing the whole
  // rectangle with a frame would take in the value text too.
  static IRECT ImageRect(IControl* c) {
    const auto* text = dynamic_cast<IKnobMultiControlText*>(c);
    return text ? text->ImageRect() : c->GetRECT();
  }
  static const IBitmap& Bitmap(IControl* c) {
    if (auto* k = dynamic_cast<IKnobMultiControlText*>(c)) return k->GetBitmap();
    if (auto* k = dynamic_cast<IKnobMultiControl*>(c)) return k->GetBitmap();
    // The cast is to a reference: a control that is none of the three kinds throws std::bad_cast
    // and fails the test, where a pointer cast would give null.
    return dynamic_cast<IBitmapControl&>(*c).GetBitmap();
  }
  static int Frames(IControl* c) { return Bitmap(c).N; }
  // Frame k of c's strip (read from the committed file) over the background, at `weight`.
  Pixels Expected(IControl* c, int k, double weight = 1.0) {
    const int id = Bitmap(c).id;
    // Any id other than 102 and 103 falls through to the switch strip, so a control with a further
    // bitmap needs its own branch here.
    const Pixels& strip = id == 102 ? uni : id == 103 ? bi : sw;
    // The panel picture starts at the editor's origin, so a control's rectangle can cut its
    // background out of it without any shift.
    return Over(Frame(strip, k, Frames(c)), Crop(background, ImageRect(c)), weight);
  }

  // GoogleTest builds a new fixture object for each test, so values set in one test don't reach
  // the next.
  RecordingTamsor plug;
  const Pixels background = ReferenceImage(kMetal);
  const Pixels uni = ReferenceImage(kUni), bi = ReferenceImage(kBi), sw = ReferenceImage(kSwitch);
};

TEST(EditorImages, EmbeddedImagesDecodeAsTheCommittedFiles) {
  for (const char* name : {kMetal, kUni, kBi, kSwitch, "resources/img/strip.png", "resources/img/uni-row.png"}) {
    SCOPED_TRACE(name);
    const IEmbeddedResource* r = FindEmbeddedResource(name);
    ASSERT_NE(r, nullptr);
    const IPicture picture = DecodePng(r->data, r->size);
    const Pixels decoded{picture.w, picture.h, picture.px};
    const Pixels reference = ReferenceImage(name);
    EXPECT_EQ(decoded.w, reference.w);
    EXPECT_EQ(decoded.h, reference.h);
    EXPECT_EQ(decoded.px, reference.px);
  }
}

TEST(EditorImages, BadOrMissingImagesFailWithTheirName) {
  IGraphics g(nullptr, 10, 10);
  // Gives the error text, or "loaded" when nothing was thrown, so that a missing error shows up as
  // an ordinary text mismatch.
  auto message = [&](int id, const char* name, int frames) -> std::string {
    try {
      g.LoadIBitmap(id, name, frames);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "loaded";
  };
  EXPECT_EQ(message(105, "resources/img/missing.png", 1), "editor image 105 \"resources/img/missing.png\": not embedded in the module");
  EXPECT_EQ(message(101, "resources/img/metal.bmp", 1), "editor image 101 \"resources/img/metal.bmp\": not a PNG name");
  // The image has 27 rows, so 28 is the smallest frame count that leaves less than one row for
  // each frame.
  EXPECT_EQ(message(104, kSwitch, 28), "editor image 104 \"resources/img/switch2-small.png\": fewer rows than frames");
  EXPECT_EQ(message(104, kSwitch, 0), "editor image 104 \"resources/img/switch2-small.png\": no frames");
  // The suffix may be in any case; the name itself must match.
  EXPECT_EQ(message(106, "resources/img/switch2-small.PNG", 2), "editor image 106 \"resources/img/switch2-small.PNG\": not embedded in the module");

  const IBitmap b = g.LoadIBitmap(104, kSwitch, 2);
  EXPECT_EQ(b.W, 47);
  EXPECT_EQ(b.H, 27);
  // 27 rows shared by 2 frames give 13 by whole division; the odd last row belongs to neither
  // frame.
  EXPECT_EQ(b.FrameHeight(), 13);

  // Damaged bytes: a clear error, never a crash.
  const IEmbeddedResource* r = FindEmbeddedResource(kUni);
  ASSERT_NE(r, nullptr);
  std::vector<unsigned char> bytes(r->data, r->data + r->size);
  // The cuts leave nothing, the bare 8-byte signature, 7 bytes of the chunk after IHDR (8 + 25 =
  // 33), half the file, and all but 13 bytes. IEND takes 12 bytes, so the last cut also reaches
  // into the chunk before it.
  for (size_t cut : {size_t(0), size_t(8), size_t(40), bytes.size() / 2, bytes.size() - 13}) {
    EXPECT_THROW(DecodePng(bytes.data(), cut), std::runtime_error) << cut;
  }
  bytes[bytes.size() / 2] ^= 0x5A;  // inside the compressed data: its checksum fails
  EXPECT_THROW(DecodePng(bytes.data(), bytes.size()), std::runtime_error);
  const unsigned char text[] = "not an image at all";
  // With its closing zero the text is 20 bytes, longer than a PNG signature, so it is refused for
  // its content and not for being too short.
  EXPECT_THROW(DecodePng(text, sizeof text), std::runtime_error);
}

// A PNG of one IHDR (8 bits unless told), an optional PLTE and tRNS, the rows (each with its filter byte) in
// one IDAT, and IEND.
std::vector<unsigned char> MakePng(int w, int h, int colorType, std::vector<unsigned char> rows,
                                   std::vector<unsigned char> palette = {}, std::vector<unsigned char> alpha = {},
                                   int depth = 8, int interlace = 0) {
  // Neither the sizes nor the formats are checked against the rows, which lets the tests build
  // images that contradict themselves.
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores its numbers with the highest byte first: 258 becomes 0, 0, 1, 2.
  auto be32 = [](std::vector<unsigned char>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
  };
  // The length counts the body alone, while the checksum covers the type and the body. That is why
  // the two are joined before crc32 runs.
  auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
    be32(png, static_cast<uint32_t>(body.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    be32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  std::vector<unsigned char> header;
  be32(header, static_cast<uint32_t>(w));
  be32(header, static_cast<uint32_t>(h));
  header.insert(header.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colorType), 0, 0,
                               static_cast<unsigned char>(interlace)});
  chunk("IHDR", header);
  // The order matters: PNG wants the palette before its transparency, and both before the image
  // data.
  if (!palette.empty()) chunk("PLTE", palette);
  if (!alpha.empty()) chunk("tRNS", alpha);
  // compressBound gives the worst case for the buffer; compress then writes the true length into
  // size, and the buffer is trimmed to it so that no stray bytes enter the chunk.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> packed(size);
  compress(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

// Every colour type of 8 bits, each row filter, and premultiplied alpha.
TEST(EditorImages, DecodesEachFormatAndFilterToPremultipliedPixels) {
  // The filters add to what is already decoded. Up: 50 + 10 = 60 (0x3C). Sub: 10, 20, 30 plus 5
  // each gives 15, 25, 35. Average: 10 + (0 + 100) / 2 = 60, then 10 + (60 + 20) / 2 = 50. Paeth
  // picks the neighbour nearest to left + above - upper left: above both times, so 1 + 100 = 101
  // and 2 + 20 = 22.
  const struct {
    const char* what;
    std::vector<unsigned char> png;
    // Alpha is in the top byte, then red, green and blue, each already scaled by alpha: grey 200
    // at alpha 100 is 200 * 100 / 255 = 78, so 0x644E4E4E. A palette entry beyond the end of tRNS
    // is opaque, as entry 1 is here.
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"RGBA", MakePng(2, 1, 6, {0, 255, 0, 0, 255, 0, 0, 255, 128}), {0xFFFF0000, 0x80000080}},
      {"grey and alpha", MakePng(1, 1, 4, {0, 200, 100}), {0x644E4E4E}},
      {"palette with transparency", MakePng(2, 1, 3, {0, 0, 1}, {10, 20, 30, 1, 2, 3}, {0}), {0x00000000, 0xFF010203}},
      {"grey, up filter", MakePng(1, 2, 0, {0, 50, 2, 10}), {0xFF323232, 0xFF3C3C3C}},
      {"RGB, sub filter", MakePng(2, 1, 2, {1, 10, 20, 30, 5, 5, 5}), {0xFF0A141E, 0xFF0F1923}},
      {"grey, average filter", MakePng(2, 2, 0, {0, 100, 20, 3, 10, 10}), {0xFF646464, 0xFF141414, 0xFF3C3C3C, 0xFF323232}},
      {"grey, Paeth filter", MakePng(2, 2, 0, {0, 100, 20, 4, 1, 2}), {0xFF646464, 0xFF141414, 0xFF656565, 0xFF161616}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const IPicture p = DecodePng(c.png.data(), c.png.size());
    EXPECT_EQ(p.px, c.pixels);
  }
}

TEST(EditorImages, RefusesWhatItCannotDecodeSayingWhy) {
  auto message = [](const std::vector<unsigned char>& png) -> std::string {
    try {
      DecodePng(png.data(), png.size());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "decoded";
  };
  // The row has the right length for one 16-bit grey pixel, so the depth is the only thing to
  // object to.
  EXPECT_EQ(message(MakePng(1, 1, 0, {0, 0, 0}, {}, {}, 16)), "PNG: unsupported format (colour type 0, 16 bits)");
  EXPECT_EQ(message(MakePng(1, 1, 0, {0, 0}, {}, {}, 8, 1)), "PNG: interlaced images are not supported");
  // Three palette bytes make one entry, so index 0 is the only valid one.
  EXPECT_EQ(message(MakePng(1, 1, 3, {0, 2}, {1, 2, 3})), "PNG: palette index out of range");
  // A row of two grey pixels needs three bytes with its filter byte; only two are given.
  EXPECT_EQ(message(MakePng(2, 1, 0, {0, 1})), "PNG: image data of the wrong length");
  // PNG defines the row filters 0 to 4, so 5 is the first unknown one.
  EXPECT_EQ(message(MakePng(1, 1, 0, {5, 1})), "PNG: unknown row filter 5");
  EXPECT_EQ(message(MakePng(0, 1, 0, {0})), "PNG: image size 0 x 1");
}

// The primitive that strips and meters draw with: a colour over what is there, cut to the region being drawn.
TEST(EditorPicture, FillsCompositeTheColourOverThePictureInsideTheClip) {
  IPicture p(4, 1);
  p.px = {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF204060};
  // The clip comes before the rectangle, and the colour starts with its alpha. For the last pixel,
  // at alpha 128, red is 128 + 32 * 127 / 255 = 144 (0x90), green 64 * 127 / 255 = 32 and blue 96
  // * 127 / 255 = 48.
  FillRect(p, {1, 0, 4, 1}, {0, 0, 4, 1}, IColor{128, 255, 0, 0});
  EXPECT_EQ(p.px[0], 0xFF000000u);  // outside the clip
  EXPECT_EQ(p.px[1], 0xFF800000u);
  EXPECT_EQ(p.px[2], 0xFFFF7F7Fu);
  EXPECT_EQ(p.px[3], 0xFF902030u);
  // Here the clip is the whole picture and the colour is opaque, so what was there before, pixel 0
  // included, must vanish completely.
  FillRect(p, p.Bounds(), {0, 0, 4, 1}, IColor{255, 1, 2, 3});
  for (uint32_t px : p.px) EXPECT_EQ(px, 0xFF010203u);
}

TEST_F(EditorDrawing, TheDefaultEditorIsTheBackgroundWithEveryControlAtItsFrame) {
  IGraphics& g = plug.Gui();
  cairo_surface_t* s = g.Surface();
  EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
  EXPECT_EQ(cairo_image_surface_get_width(s), 1261);
  EXPECT_EQ(cairo_image_surface_get_height(s), 520);

  EXPECT_EQ(Draw(true), (std::vector<IRECT>{{0, 0, 1261, 520}}));
  EXPECT_TRUE(Draw().empty());  // nothing left marked
  const Pixels screen = ReadAll(s);
  // ASSERT stops at the first bad pixel; EXPECT could report up to 655,720 of them.
  for (uint32_t p : screen.px) ASSERT_EQ(p >> 24, 255u);  // opaque everywhere
  // Between the controls the background shows as it is.
  for (IRECT r : {IRECT{0, 0, 1261, 40}, IRECT{0, 259, 1261, 280}, IRECT{0, 0, 40, 280}, IRECT{1135, 95, 1160, 160}})
    EXPECT_EQ(Crop(screen, r).px, Crop(background, r).px);

  // Below the panel, the strip's picture around its meters.
  const Pixels strip = ReferenceImage("resources/img/strip.png");
  // These rectangles are in the strip picture's own coordinates. It begins at row 280 of the
  // editor, hence the shift on the screen side only.
  for (IRECT r : {IRECT{0, 0, 1261, 34}, IRECT{0, 180, 1261, 184}, IRECT{0, 234, 1261, 240}, IRECT{480, 0, 519, 184},
                  IRECT{0, 184, 32, 234}, IRECT{517, 184, 544, 234}})
    EXPECT_EQ(Crop(screen, {r.L, 280 + r.T, r.R, 280 + r.B}).px, Crop(strip, r).px);

  // Each control of the panel shows the frame its default value selects, over the background.
  for (int i = 1; i < 25; ++i) {
    SCOPED_TRACE(i);
    IControl* c = g.GetControl(i);
    // A difference of 1 in a channel is let through, as blending may round differently in the two
    // computations.
    EXPECT_LE(MaxChannelDifference(Screen(ImageRect(c)), Expected(c, FrameForValue(c->GetValue(), Frames(c)))), 1);
  }
}


// The frame rule on both strips and the switch, through the picture: the frame shown is the one
// selected, and its neighbours would not pass.
TEST_F(EditorDrawing, EachValueShowsItsFrame) {
  struct Case {
    int control;
    // The normalised position from 0 to 1, not the parameter's value; the frames below count from
    // 1.
    double n;
    int frame;
  };
  // With 20 frames the middle lies between frames 10 and 11, and 11 is expected; with 19 frames,
  // frame 10 is the exact middle.
  const Case cases[] = {
      {6, 0.0, 1},  {6, 0.5, 11},  {6, 1.0, 20},   // Softness ch1, 20 frames
      {1, 0.0, 1},  {1, 0.5, 11},  {1, 1.0, 20},   // RMS ch1, knob with text
      {7, 0.0, 1},  {7, 0.5, 10},  {7, 1.0, 19},   // Color ch1, 19 frames
      {20, 0.0, 1}, {20, 1.0, 2},                  // Middle/Side switch
  };
  Draw(true);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "control " << k.control << " n " << k.n);
    IControl* c = plug.Gui().GetControl(k.control);
    c->SetValueFromPlug(k.n);
    // The whole control is reported, text included, and nothing else: a mark left over from an
    // earlier case would add a rectangle and fail here.
    EXPECT_EQ(Draw(), (std::vector<IRECT>{c->GetRECT()}));
    const Pixels shown = Screen(ImageRect(c));
    EXPECT_LE(MaxChannelDifference(shown, Expected(c, k.frame)), 1);
    for (int other : {k.frame - 1, k.frame + 1})
      if (other >= 1 && other <= Frames(c)) {
        // The wide gap shows that the close match above can tell neighbouring frames apart;
        // without it, a strip of nearly equal frames would pass with the wrong one.
        EXPECT_GT(MaxChannelDifference(shown, Expected(c, other)), 16) << other;
      }
  }
}

TEST_F(EditorDrawing, OnlyMarkedControlsAreRedrawnAndTheResultEqualsAFullDrawing) {
  Draw(true);
  const Pixels before = ReadAll(plug.Gui().Surface());
  plug.Gui().SetParameterFromPlug(Tamsor::kThreshold2, 0.3);
  plug.Gui().SetParameterFromPlug(Tamsor::kSidechain, 1.0);
  const std::vector<IRECT> changed = Draw();
  // Two changes before one drawing stay two rectangles rather than one around both. The second is
  // 47 by 13, the size of one switch frame. Comparing vectors makes their order count as well.
  EXPECT_EQ(changed, (std::vector<IRECT>{{542, 160, 620, 259}, {1173, 82, 1220, 95}}));
  const Pixels after = ReadAll(plug.Gui().Surface());
  for (int y = 0; y < after.h; ++y)
    for (int x = 0; x < after.w; ++x)
      if (!changed[0].Contains(x, y) && !changed[1].Contains(x, y)) {
        ASSERT_EQ(after.At(x, y), before.At(x, y)) << x << "," << y;
      }
  // Guards against a drawing that reports its rectangles but leaves the pixels as they were, which
  // the loop above would accept.
  EXPECT_NE(Crop(after, changed[0]).px, Crop(before, changed[0]).px);

  // A fresh editor in the same state, drawn whole, looks the same.
  RecordingTamsor other;
  other.Gui().SetParameterFromPlug(Tamsor::kThreshold2, 0.3);
  other.Gui().SetParameterFromPlug(Tamsor::kSidechain, 1.0);
  std::vector<IRECT> all;
  other.Gui().Draw(all, true);
  // Catches traces of the old frame: a partial redraw that did not restore the background first
  // would differ from a picture drawn whole.
  EXPECT_EQ(ReadAll(other.Gui().Surface()).px, after.px);
}

// Two windows of one editor: each gets every change once, and only the older one's timer moves the
// meters' ballistics on, as does no redraw at once after input.
TEST_F(EditorDrawing, EachWindowGetsEachChangeOnceAndTheOldestKeepsTheTime) {
  IGraphics& gui = plug.Gui();
  Draw(true);
  const int first = gui.AddWindow(), second = gui.AddWindow();
  // Taken as a base because only the steps from here on matter, not what the count was before.
  const int ticks = gui.Ticks();
  gui.SetParameterFromPlug(Tamsor::kThreshold2, 0.3);
  std::vector<IRECT> rects;
  // The last argument says whether the call comes from the window's timer. This one does, but the
  // second window isn't the oldest, so the count stays.
  gui.DrawWindow(second, rects, true);
  EXPECT_EQ(rects, (std::vector<IRECT>{{542, 160, 620, 259}}));
  EXPECT_EQ(gui.Ticks(), ticks);
  rects.clear();
  gui.DrawWindow(first, rects, false);
  EXPECT_EQ(rects, (std::vector<IRECT>{{542, 160, 620, 259}}));  // drawn by the other window's tick
  EXPECT_EQ(gui.Ticks(), ticks);
  rects.clear();
  // The first window has already received the change, so its timer call reports nothing and only
  // moves the count.
  gui.DrawWindow(first, rects, true);
  EXPECT_TRUE(rects.empty());
  EXPECT_EQ(gui.Ticks(), ticks + 1);
  gui.RemoveWindow(first);
  // With the first window gone the second is the oldest, and its timer now moves the count;
  // otherwise the meters would stand still.
  gui.DrawWindow(second, rects, true);
  EXPECT_EQ(gui.Ticks(), ticks + 2);
  gui.RemoveWindow(second);
}

TEST_F(EditorDrawing, GrayedKnobsFadeTheirBitmapButNotTheirValueText) {
  auto* attack2 = dynamic_cast<IKnobMultiControlText*>(plug.Gui().GetControl(11));
  ASSERT_NE(attack2, nullptr);
  Draw(true);
  // The text and the frame are recorded before the channels are linked, as the state the grayed
  // knob is compared with.
  const Pixels text = Screen(attack2->TextRect());
  const int frame = FrameForValue(attack2->GetValue(), 20);
  plug.SetValue(Tamsor::kLink, 1.0);
  ASSERT_TRUE(attack2->IsGrayed());
  Draw();
  EXPECT_LE(MaxChannelDifference(Screen(attack2->ImageRect()), Expected(attack2, frame, 0.25)), 2);
  // Without this check a knob that wasn't faded at all could pass, if the faded and full pictures
  // were nearly alike.
  EXPECT_GT(MaxChannelDifference(Screen(attack2->ImageRect()), Expected(attack2, frame, 1.0)), 32);
  EXPECT_EQ(Screen(attack2->TextRect()).px, text.px);
  int white = 0;  // the text is there, in white
  // The comparison yields 0 or 1, so the sum counts pixels; the mask leaves alpha out.
  for (uint32_t p : text.px) white += (p & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GT(white, 10);

  plug.SetValue(Tamsor::kLink, 0.0);
  Draw();
  EXPECT_LE(MaxChannelDifference(Screen(attack2->ImageRect()), Expected(attack2, frame)), 1);
}

TEST_F(EditorDrawing, ValueTextsCarryTheirUnits) {
  struct Case {
    int control, param;
    double value;
    const char* text;
  };
  // The values are in the parameter's own units. They print with one decimal, so -12.34 becomes
  // "-12.3 dB", and a ratio carries no unit.
  const Case cases[] = {
      {1, Tamsor::kRms1, 10.0, "10.0 ms"},
      {13, Tamsor::kThreshold2, -12.34, "-12.3 dB"},
      {5, Tamsor::kRatio1, 2.0, "2.0"},
      {18, Tamsor::kMakeup2, 6.0, "6.0 dB"},
  };
  for (const Case& k : cases) {
    plug.SetValue(k.param, k.value);
    auto* c = dynamic_cast<IKnobMultiControlText*>(plug.Gui().GetControl(k.control));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ValueText(), k.text);
  }
  // Unbound, there is nothing to print.
  IKnobMultiControlText unbound(&plug, {0, 0, 78, 99}, -1, IBitmap{}, IText{}, "ms");
  EXPECT_EQ(unbound.ValueText(), "");
}

TEST_F(EditorDrawing, TheEntryFieldCoversTheTextOnePixelWiderAndTallerAndGoesAwayWithoutTrace) {
  auto* rms1 = dynamic_cast<IKnobMultiControlText*>(plug.Gui().GetControl(1));
  Draw(true);
  const IRECT text = rms1->TextRect();
  const IRECT field{text.L, text.T, text.R + 1, text.B + 1};
  // Includes the extra column and row, so the last check also notices anything the field leaves
  // behind outside the text's own rectangle.
  const Pixels before = Screen(field);
  plug.Gui().PromptUserInput(rms1, Tamsor::kRms1, text);
  std::vector<IRECT> changed = Draw();
  // Searches for the field instead of comparing the whole list, so other rectangles may be
  // reported alongside it.
  EXPECT_NE(std::find(changed.begin(), changed.end(), field), changed.end());
  auto count = [](const Pixels& p, uint32_t rgb) {
    int n = 0;
    for (uint32_t q : p.px) n += (q & 0xFFFFFF) == rgb;
    return n;
  };
  Pixels shown = Screen(field);
  // White all round, the extra column and row included; the selected text on its highlight.
  for (int x = 0; x < field.W(); ++x) EXPECT_EQ(shown.At(x, field.H() - 1), 0xFFFFFFFFu) << x;
  for (int y = 0; y < field.H(); ++y) EXPECT_EQ(shown.At(field.W() - 1, y), 0xFFFFFFFFu) << y;
  EXPECT_GT(count(shown, 0x3399FF), 20);

  // The whole text is selected when the field opens, so the first character replaces it and the
  // highlight must be gone afterwards.
  plug.Gui().OnKey({IKeyPress::kChar, U'2'});
  Draw();
  shown = Screen(field);
  EXPECT_EQ(count(shown, 0x3399FF), 0);
  EXPECT_GT(count(shown, 0x000000), 5);  // black text and caret
  EXPECT_GT(count(shown, 0xFFFFFF), field.W() * field.H() / 2);

  // Escape closes the field without an edit. The value text is therefore unchanged, and the pixels
  // can be required to match exactly.
  plug.Gui().OnKey({IKeyPress::kEscape, 0});
  Draw();
  EXPECT_EQ(Screen(field).px, before.px);
}

}  // namespace
