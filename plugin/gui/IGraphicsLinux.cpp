#include "plugin/gui/IGraphicsLinux.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "plugin/gui/IGraphics.h"

// For XESetWireToError; last, and without its min/max macros, which would break std::min/std::max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// The process's error handler belongs to the host (Xlib's default one exits), and swapping it, even briefly,
// takes errors away from a host thread with X windows of its own. So each of our connections gets a hook of its
// own for every error code instead: it counts the error and keeps it from the process's handler. Any request
// may fail, since the host may destroy our window's parent at any moment.
std::mutex gErrorsLock;
std::vector<std::pair<Display*, unsigned long>> gErrors;  // our open connections and the errors each has seen

Bool CountError(Display* display, XErrorEvent*, xError*) {
  std::lock_guard<std::mutex> lock(gErrorsLock);
  for (auto& e : gErrors)
    if (e.first == display) ++e.second;
  return False;  // not passed on
}

unsigned long ErrorsOf(Display* display) {
  std::lock_guard<std::mutex> lock(gErrorsLock);
  for (const auto& e : gErrors)
    if (e.first == display) return e.second;
  return 0;
}

Display* OpenDisplay(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(gErrorsLock);
    gErrors.emplace_back(display, 0);
  } catch (...) {
    XCloseDisplay(display);
    throw;
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, &CountError);
  return display;
}

void CloseDisplay(Display* display) {
  {
    std::lock_guard<std::mutex> lock(gErrorsLock);
    gErrors.erase(std::remove_if(gErrors.begin(), gErrors.end(), [&](const auto& e) { return e.first == display; }),
                  gErrors.end());
  }
  XCloseDisplay(display);  // its last errors still meet the hook, which swallows them
}

// Whether the requests sent from its construction on all succeeded.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : mDisplay(display), mStart(ErrorsOf(display)) {}
  bool Succeeded() {
    XSync(mDisplay, False);
    return ErrorsOf(mDisplay) == mStart;
  }

 private:
  Display* mDisplay;
  unsigned long mStart;
};

constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | KeyPressMask |
                            FocusChangeMask | StructureNotifyMask;

IMouseMod Modifiers(unsigned int state, int button) {
  IMouseMod mod;
  mod.L = button == Button1;
  mod.R = button == Button3;
  mod.S = (state & ShiftMask) != 0;
  mod.C = (state & ControlMask) != 0;
  mod.A = (state & Mod1Mask) != 0;
  return mod;
}

}  // namespace

IGraphicsLinux::IGraphicsLinux(IGraphics& graphics, unsigned long parent, const char* displayName, const char* title)
    : mGraphics(graphics), mParent(parent) {
  // The whole picture, ready for the first exposure; first, so nothing X-side is left if it throws.
  mChanged.reserve(static_cast<size_t>(mGraphics.NControls()));
  mGraphics.Draw(mChanged, true);
  mChanged.clear();
  mDisplay = OpenDisplay(displayName);
  if (!mDisplay) throw std::runtime_error("cannot open the X display");
  const bool topLevel = parent == 0;
  if (topLevel) mParent = parent = DefaultRootWindow(mDisplay);
  const int w = mGraphics.Width(), h = mGraphics.Height();
  {
    ErrorTrap trap(mDisplay);
    XWindowAttributes parentAttributes;
    if (XGetWindowAttributes(mDisplay, parent, &parentAttributes) && trap.Succeeded()) {
      XSetWindowAttributes attributes{};
      attributes.event_mask = kEventMask;
      attributes.background_pixmap = None;  // the picture covers the window; no flash of a background colour
      mWindow = XCreateWindow(mDisplay, parent, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                              CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &attributes);
      if (topLevel) {
        // Without WM_DELETE_WINDOW a window manager's close kills the whole connection, and the host's next
        // call into the editor then dies on an I/O error.
        XStoreName(mDisplay, mWindow, title);
        const Atom utf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
        XChangeProperty(mDisplay, mWindow, XInternAtom(mDisplay, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
        Atom deleteWindow = XInternAtom(mDisplay, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(mDisplay, mWindow, &deleteWindow, 1);
        mDeleteWindow = deleteWindow;
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
          hints->flags = PMinSize | PMaxSize;
          hints->min_width = hints->max_width = w;
          hints->min_height = hints->max_height = h;
          XSetWMNormalHints(mDisplay, mWindow, hints);
          XFree(hints);
        }
      } else {
        // Version 1 with the mapped flag clear; we map the window ourselves right after, which suits hosts
        // that map it on seeing the property as well as those that wait for us.
        const Atom xembedInfo = XInternAtom(mDisplay, "_XEMBED_INFO", False);
        const long info[2] = {1, 0};
        XChangeProperty(mDisplay, mWindow, xembedInfo, xembedInfo, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
        XFlush(mDisplay);
      }
      XMapWindow(mDisplay, mWindow);
      mGC = XCreateGC(mDisplay, mWindow, 0, nullptr);
      mVisual = parentAttributes.visual;
      mDepth = parentAttributes.depth;
    }
    if (!trap.Succeeded()) {
      if (mGC) XFreeGC(mDisplay, mGC);
      if (mWindow) XDestroyWindow(mDisplay, mWindow);
      mWindow = 0;
    }
  }
  if (!mWindow) {
    CloseDisplay(mDisplay);
    throw std::runtime_error("cannot create the editor window in the host's window");
  }
  mDamageId = mGraphics.AddWindow();  // no throw from here on that would leave the window registered
}

IGraphicsLinux::~IGraphicsLinux() {
  mGraphics.RemoveWindow(mDamageId);
  if (mHasFocus) XSetInputFocus(mDisplay, mFocusBefore, RevertToParent, CurrentTime);
  XFreeGC(mDisplay, mGC);
  if (!mGone) XDestroyWindow(mDisplay, mWindow);
  CloseDisplay(mDisplay);
}

int IGraphicsLinux::ConnectionFd() const { return ConnectionNumber(mDisplay); }

void IGraphicsLinux::Close() {
  if (mClosed) return;
  mClosed = true;
  if (mHeldButton) {
    mHeldButton = 0;
    mGraphics.CancelPress();
  }
  if (mOpenedEntry && mGraphics.IsEntryOpen()) mGraphics.CancelEntry();
}

void IGraphicsLinux::ProcessEvents() {
  // XPending reads what the socket holds without blocking; events may also sit in Xlib's queue already.
  while (!mClosed && XPending(mDisplay) > 0) {
    XEvent event;
    XNextEvent(mDisplay, &event);
    HandleEvent(&event);
  }
  if (!mClosed) ReturnFocusWhenEntryCloses();
}

void IGraphicsLinux::Tick() {
  // Our own round trips (XSync, replies) may have moved events into Xlib's queue without the descriptor ever
  // becoming readable for them.
  ProcessEvents();
  if (mGone || mClosed) return;
  mChanged.clear();
  mGraphics.DrawWindow(mDamageId, mChanged, true);
  Copy(mChanged);
}

void IGraphicsLinux::HandleEvent(void* xevent) {
  XEvent& e = *static_cast<XEvent*>(xevent);
  if (e.xany.window != mWindow || mGone) return;
  switch (e.type) {
    case Expose: {
      const XExposeEvent& x = e.xexpose;
      Copy({{x.x, x.y, x.x + x.width, x.y + x.height}});
      break;
    }
    case ButtonPress:
      Press(static_cast<int>(e.xbutton.button), e.xbutton.x, e.xbutton.y, e.xbutton.state, e.xbutton.time);
      break;
    case ButtonRelease:
      Release(static_cast<int>(e.xbutton.button), e.xbutton.x, e.xbutton.y, e.xbutton.state);
      break;
    case MotionNotify: {
      // Only the latest of a run of motions: each drag step is an edit under the plug-in's lock.
      XEvent next;
      while (XEventsQueued(mDisplay, QueuedAlready) > 0 && (XPeekEvent(mDisplay, &next), next.type == MotionNotify) &&
             next.xmotion.window == mWindow)
        XNextEvent(mDisplay, &e);
      if (!mHeldButton) break;
      // A press that became a drag is no first click of a double click.
      if (std::abs(e.xmotion.x - mLastX) > kDoubleClickPixels || std::abs(e.xmotion.y - mLastY) > kDoubleClickPixels)
        mLastButton = 0;
      mGraphics.OnMouseDrag(e.xmotion.x, e.xmotion.y, Modifiers(e.xmotion.state, mHeldButton));
      break;
    }
    case KeyPress:
      Key(&e.xkey);
      break;
    case FocusOut:
      // Focus moving inside our window or a grab by the host or window manager is no loss of focus.
      if (e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyInferior && e.xfocus.detail != NotifyPointer &&
          mGraphics.IsEntryOpen() && !TakeFocusBackFromHostWindow()) {
        mHasFocus = false;
        mGraphics.OnFocusLost();
      }
      break;
    case DestroyNotify:
      mGone = true;
      break;
    case ClientMessage:
      if (mDeleteWindow && e.xclient.format == 32 && static_cast<unsigned long>(e.xclient.data.l[0]) == mDeleteWindow) {
        XUnmapWindow(mDisplay, mWindow);
        XFlush(mDisplay);
        mClosedByUser = true;
      }
      break;
    default:
      break;
  }
}

void IGraphicsLinux::Press(int button, int x, int y, unsigned int state, unsigned long time) {
  if (button == Button4 || button == Button5) {
    mGraphics.OnMouseWheel(x, y, Modifiers(state, 0), button == Button4 ? 1.0f : -1.0f);
    return;
  }
  if ((button != Button1 && button != Button3) || mHeldButton) return;
  const bool doubleClick = button == mLastButton && time - mLastPressTime <= kDoubleClickMs &&
                           std::abs(x - mLastX) <= kDoubleClickPixels && std::abs(y - mLastY) <= kDoubleClickPixels;
  // A third press starts a new pair rather than making a second double click.
  mLastButton = doubleClick ? 0 : button;
  mLastPressTime = time;
  mLastX = x;
  mLastY = y;
  mHeldButton = button;
  if (doubleClick)
    mGraphics.OnMouseDblClick(x, y, Modifiers(state, button));
  else
    mGraphics.OnMouseDown(x, y, Modifiers(state, button));
  if (mClosed) return;  // by the host, from inside the press
  mOpenedEntry = mGraphics.IsEntryOpen();
  if (mOpenedEntry) TakeFocus(time);  // for the field's keys
}

void IGraphicsLinux::Release(int button, int x, int y, unsigned int state) {
  if (button != mHeldButton) return;
  mHeldButton = 0;
  mGraphics.OnMouseUp(x, y, Modifiers(state, button));
}

void IGraphicsLinux::Key(void* xkeyevent) {
  XKeyEvent& e = *static_cast<XKeyEvent*>(xkeyevent);
  char text[8] = {};
  KeySym sym = NoSymbol;
  const int n = XLookupString(&e, text, sizeof text, &sym, nullptr);
  IKeyPress key;
  if (sym == XK_Return || sym == XK_KP_Enter)
    key.key = IKeyPress::kReturn;
  else if (sym == XK_Escape)
    key.key = IKeyPress::kEscape;
  else if (sym == XK_BackSpace)
    key.key = IKeyPress::kBackspace;
  else if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F) {
    key.key = IKeyPress::kChar;
    key.ch = static_cast<unsigned char>(text[0]);
  }
  if (key.key != IKeyPress::kOther) mGraphics.OnKey(key);
}

void IGraphicsLinux::Copy(const std::vector<IRECT>& rects) {
  if (rects.empty() || mGone) return;
  cairo_surface_t* picture = mGraphics.Surface();
  cairo_surface_flush(picture);
  const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  char* data = reinterpret_cast<char*>(cairo_image_surface_get_data(picture));
  // The picture's 32-bit native-endian 0xAARRGGBB words are the pixels of the usual 24- and 32-bit TrueColor
  // visuals as they stand; any other visual gets them converted.
  Visual* visual = static_cast<Visual*>(mVisual);
  const bool direct = (mDepth == 24 || mDepth == 32) && visual->red_mask == 0xFF0000 &&
                      visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
  XImage* image = direct ? XCreateImage(mDisplay, visual, static_cast<unsigned>(mDepth), ZPixmap, 0, data,
                                        static_cast<unsigned>(w), static_cast<unsigned>(h), 32, stride)
                         : nullptr;
  if (image) image->byte_order = LSBFirst;  // Xlib reorders for a server of the other order
  for (const IRECT& r : rects) {
    const int l = std::max(r.L, 0), t = std::max(r.T, 0);
    const int rr = std::min(r.R, w), b = std::min(r.B, h);
    if (rr <= l || b <= t) continue;
    if (image)
      XPutImage(mDisplay, mWindow, mGC, image, l, t, l, t, static_cast<unsigned>(rr - l), static_cast<unsigned>(b - t));
    else
      PutConverted(data, stride, l, t, rr - l, b - t);
  }
  if (image) {
    image->data = nullptr;  // the picture's, not Xlib's to free
    XDestroyImage(image);
  }
  XFlush(mDisplay);
}

void IGraphicsLinux::PutConverted(const char* data, int stride, int l, int t, int w, int h) {
  Visual* visual = static_cast<Visual*>(mVisual);
  XImage* image = XCreateImage(mDisplay, visual, static_cast<unsigned>(mDepth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!image) return;
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h)));
  if (!image->data) {
    XDestroyImage(image);
    return;
  }
  // Each 8-bit channel scaled into its mask.
  const auto channel = [](uint32_t value8, unsigned long mask) {
    if (!mask) return 0ul;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return ((value8 * top + 127) / 255) << shift;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p;
      std::memcpy(&p, data + (t + y) * stride + 4 * (l + x), 4);
      XPutPixel(image, x, y,
                channel((p >> 16) & 0xFF, visual->red_mask) | channel((p >> 8) & 0xFF, visual->green_mask) |
                    channel(p & 0xFF, visual->blue_mask));
    }
  XPutImage(mDisplay, mWindow, mGC, image, 0, 0, l, t, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XDestroyImage(image);  // frees the pixels too
}

void IGraphicsLinux::TakeFocus(unsigned long time) {
  if (mHasFocus) return;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(mDisplay, &focus, &revert);
  // Without a window to give it back to, the host's window gets it.
  mFocusBefore = focus == PointerRoot || focus == None ? mParent : focus;
  XSetInputFocus(mDisplay, mWindow, RevertToParent, time);
  mHasFocus = true;
  mFocusTakenBack = false;
}

// A click into the host's window while another window has the focus activates it: the window manager or the
// host's toolkit then moves the focus to a window of the host's (a toolkit's focus proxy), after the press
// already gave it to the field. That is no user leaving the field, which would otherwise close at once while
// the typed keys went to the host's shortcuts. Taken back once per field, only while the focus stays in the
// top-level window around ours and the pointer is still over the editor.
bool IGraphicsLinux::TakeFocusBackFromHostWindow() {
  if (mFocusTakenBack || mGone) return false;
  ErrorTrap trap(mDisplay);  // the focus window may go at any time, and then no answer counts
  Window focus = None;
  int revert = 0;
  XGetInputFocus(mDisplay, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == mWindow) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = -1, y = -1;
  unsigned int mask = 0;
  if (!XQueryPointer(mDisplay, mWindow, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
  if (x < 0 || y < 0 || x >= mGraphics.Width() || y >= mGraphics.Height()) return false;
  const auto topLevel = [&](Window w) -> Window {
    for (int depth = 0; w && depth < 64; ++depth) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(mDisplay, w, &r, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == r) return w;
      w = parent;
    }
    return 0;
  };
  const Window ours = topLevel(mWindow);
  if (!ours || topLevel(focus) != ours || !trap.Succeeded()) return false;
  mFocusTakenBack = true;
  mFocusBefore = focus;  // where the keys go once the field closes: the host's window, now active
  XSetInputFocus(mDisplay, mWindow, RevertToParent, CurrentTime);
  return trap.Succeeded();
}

void IGraphicsLinux::ReturnFocusWhenEntryCloses() {
  if (!mHasFocus || mGraphics.IsEntryOpen()) return;
  mHasFocus = false;
  if (mGone) return;
  // The window that had the focus may have gone meanwhile; the error then stays ours.
  XSetInputFocus(mDisplay, mFocusBefore, RevertToParent, CurrentTime);
}
