/*
 * Shows an IGraphics' off-screen picture in a child window of the host's and turns window messages
 * into the IGraphics' pointer and key calls. Both window procedures find the object through the
 * window's user data and run its handler inside one wrapper, which counts nested messages so that
 * an editor released from inside a handler is deleted only after the outermost one returns. Timer
 * ticks and button or wheel messages have the IGraphics redraw what changed and copy those
 * rectangles to the window, while painting only copies from the finished picture. Text is typed
 * into a native EDIT child that follows the IGraphics' entry state; its text is pushed back before
 * an entry is confirmed.
 */
#include "plugin/gui/IGraphicsWin.h"

#include <windows.h>
#include <windowsx.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "plugin/gui/IGraphics.h"

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kCloseEdit = WM_APP + 1;  // posted: the field is never destroyed inside its own procedure
constexpr int kEditId = 101;

// The length of -1 makes both calls count the terminator, so "abc" gives n = 4 and the last resize
// drops the extra character. If the conversion fails, n is 0 and the result is empty.
std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');  // the field takes ASCII only
  return s;
}

// Channels outside a byte are clamped, not wrapped: 300 becomes 255 and -5 becomes 0.
COLORREF Colour(const IColor& c) {
  const auto v = [](int x) { return static_cast<BYTE>(x < 0 ? 0 : x > 255 ? 255 : x); };
  return RGB(v(c.R), v(c.G), v(c.B));
}

// Looks the module up by an address inside it, because a null module name would give the host's
// executable instead. The reference count stays as it was, so no FreeLibrary is owed.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

IMouseMod Mod(WPARAM wParam, bool left, bool right) {
  IMouseMod m;
  m.L = left;
  m.R = right;
  m.S = (wParam & MK_SHIFT) != 0;
  m.C = (wParam & MK_CONTROL) != 0;
  // Mouse messages carry no flag for Alt, so its state is read separately; a negative value has
  // the high bit set, which means the key is down.
  m.A = GetKeyState(VK_MENU) < 0;
  return m;
}

// One window class per loaded copy of the module: two copies (two plug-in folders) must not share a procedure.
std::mutex gClassLock;
// Counts the editors that rely on the window class: it is registered when the count leaves 0 and
// unregistered when it returns there. This and gClassName are touched under gClassLock, except
// where the constructor reads the name after counting itself.
int gWindows = 0;
std::wstring gClassName;

}  // namespace

struct IGraphicsWinProcs {
  static LRESULT CALLBACK Window(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW sends this before it returns, with the constructor's `this` as its
    // parameter. mWindow is set here because Handle needs it for messages that arrive while the
    // constructor still waits for the handle. A message that finds no pointer, before this one or
    // after Close has cleared it, gets the default treatment.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<IGraphicsWin*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->mWindow = hwnd;
    }
    auto* self = reinterpret_cast<IGraphicsWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return Dispatch(self, [&] { return self->Handle(message, wParam, lParam); });
  }
  // Runs one handler with mHandling raised. Example: a click raises it to 1 and the host releases
  // the editor from inside that click; Release sees 1 and only sets mReleased, and the deletion
  // happens here once the count is back at 0. After that only the copied hooks may be used.
  template <class F>
  static LRESULT Dispatch(IGraphicsWin* self, F handle) {
    const IGraphicsWin::DispatchHooks hooks = self->mHooks;  // `self` may be gone before leave
    if (hooks.enter) hooks.enter(hooks.context);
    ++self->mHandling;
    LRESULT result = 0;  // nothing may unwind into the host's message loop
    try {
      result = handle();
    } catch (...) {
    }
    if (--self->mHandling == 0 && self->mReleased) delete self;
    if (hooks.leave) hooks.leave(hooks.context);
    return result;
  }
  static LRESULT CALLBACK Edit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Needs no null check: OpenEdit stores the pointer before it installs this procedure.
    auto* self = reinterpret_cast<IGraphicsWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return Dispatch(self, [&] { return self->HandleEdit(message, wParam, lParam); });
  }
};

IGraphicsWin::IGraphicsWin(IGraphics& graphics, void* parent) : mGraphics(graphics) {
  HWND parentWindow = static_cast<HWND>(parent);
  if (!parentWindow || !IsWindow(parentWindow)) throw std::runtime_error("editor window: the parent is no window");
  // The whole picture, ready for the first paint; first, so no window is left behind if it throws.
  mGraphics.Draw(mChanged, true);
  mChanged.clear();
  HMODULE module = ThisModule();
  {
    std::lock_guard<std::mutex> lock(gClassLock);
    if (gWindows == 0) {
      // Two modules in one process cannot share a base address, so the address makes the name
      // unique to this copy.
      gClassName = L"TamsorEditor" + std::to_wstring(reinterpret_cast<uintptr_t>(module));
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      // Without this style a second quick press would arrive as another plain button-down, and the
      // double-click messages handled below would never come.
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = IGraphicsWinProcs::Window;
      wc.hInstance = module;
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.lpszClassName = gClassName.c_str();
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("editor window: no window class");
    }
    // Counted before the window exists, so another editor closing meanwhile cannot unregister the
    // class between here and CreateWindowExW, which runs outside the lock. A failed registration
    // throws before this and leaves the count alone.
    ++gWindows;
  }
  // WS_CLIPCHILDREN keeps copies of the picture from painting over the EDIT field.
  HWND window = CreateWindowExW(0, gClassName.c_str(), L"Tamsor", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                graphics.Width(), graphics.Height(), parentWindow, nullptr, module, this);
  if (!window) {
    std::lock_guard<std::mutex> lock(gClassLock);
    // A constructor that throws gets no destructor call, so the count is given back by hand.
    if (--gWindows == 0) UnregisterClassW(gClassName.c_str(), module);
    throw std::runtime_error("editor window: cannot be created");
  }
  mWindow = window;
  mDamageId = mGraphics.AddWindow();
  InvalidateRect(window, nullptr, FALSE);
  SetTimer(window, kTimerId, kRedrawMs, nullptr);
}

// Closes the window at once in either case, but leaves the object to Dispatch while a handler of
// its own is still on the stack. The caller must not use the pointer afterwards; null is accepted.
void IGraphicsWin::Release(IGraphicsWin* window) {
  if (!window) return;
  window->Close();
  if (window->mHandling > 0)
    window->mReleased = true;
  else
    delete window;
}

void IGraphicsWin::Close() {
  if (mClosed) return;
  // Set first, so that a nested call made by the host during the steps below returns at once.
  mClosed = true;
  HWND window = static_cast<HWND>(mWindow);
  if (mHeldButton) {
    // Cleared before the capture is released further down; otherwise WM_CAPTURECHANGED would find
    // a held button and end the press a second time.
    mHeldButton = 0;
    mGraphics.CancelPress();
  }
  if (mEdit) CloseEdit(false);
  // The host may already have destroyed our window along with its parent.
  if (IsWindow(window)) {
    KillTimer(window, kTimerId);
    if (GetCapture() == window) ReleaseCapture();
    // Messages of the destruction go past us.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  mGraphics.RemoveWindow(mDamageId);
}

IGraphicsWin::~IGraphicsWin() {
  // Does nothing if Close already ran. It has to come before the class is unregistered, which
  // fails while a window of the class still exists.
  Close();
  if (mEditFont) DeleteObject(static_cast<HFONT>(mEditFont));
  if (mEditBrush) DeleteObject(static_cast<HBRUSH>(mEditBrush));
  std::lock_guard<std::mutex> lock(gClassLock);
  if (--gWindows == 0) UnregisterClassW(gClassName.c_str(), ThisModule());
}

void IGraphicsWin::Copy(const std::vector<IRECT>& rects, void* dcHandle) {
  HDC dc = static_cast<HDC>(dcHandle);
  const IPicture& picture = mGraphics.Picture();
  for (const IRECT& r : rects) {
    const IRECT c = r.Intersect(picture.Bounds());
    if (c.Empty()) continue;
    // Only the rows of the rectangle make up the bitmap handed over, so that its source rows do not depend on
    // whether a top-down bitmap's rows are counted from its top or its bottom.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    // The full picture width serves as the row length, so the picture's rows must lie exactly w
    // 32-bit pixels apart. For a rectangle from row 10 to row 30, the bitmap is 20 rows starting
    // at Row(10), read from column c.L and row 0; the negative height marks it as top-down.
    info.bmiHeader.biWidth = picture.w;
    info.bmiHeader.biHeight = -c.H();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, c.L, c.T, static_cast<DWORD>(c.W()), static_cast<DWORD>(c.H()), c.L, 0, 0,
                      static_cast<UINT>(c.H()), picture.Row(c.T), &info, DIB_RGB_COLORS);
  }
}

void IGraphicsWin::Tick() { Redraw(true); }

void IGraphicsWin::Redraw(bool tick) {
  // Handlers call this after calls into the IGraphics, during which the host may have closed the
  // editor and destroyed the window.
  if (mClosed) return;
  // Comes before drawing, so a click that opened or ended an entry has its field created or
  // removed in the same pass.
  SyncEntry();
  mChanged.clear();
  mGraphics.DrawWindow(mDamageId, mChanged, tick);
  if (mChanged.empty()) return;
  HWND window = static_cast<HWND>(mWindow);
  HDC dc = GetDC(window);
  if (!dc) return;
  Copy(mChanged, dc);
  ReleaseDC(window, dc);
}

intptr_t IGraphicsWin::Handle(unsigned message, uintptr_t wParam, intptr_t lParam) {
  HWND window = static_cast<HWND>(mWindow);
  // These macros keep the sign, which matters while the mouse is captured: 5 pixels left of the
  // window is -5, where a plain low word would give 65531.
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Copy({{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom}}, dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the picture covers everything
    case WM_TIMER:
      if (wParam == kTimerId) Tick();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
      const bool left = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
      if (mHeldButton) return 0;  // the other button while one is held
      // The typed text lives in the native field until now; handing it over first means that a
      // press which ends the entry works with the current text.
      PushEditText();
      mHeldButton = left ? 1 : 2;
      mLastX = x;
      mLastY = y;
      // Keeps the moves and the release coming here when the pointer leaves the window during a
      // drag.
      SetCapture(window);
      const IMouseMod mod = Mod(wParam, left, !left);
      if (message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK)
        mGraphics.OnMouseDblClick(x, y, mod);
      else
        mGraphics.OnMouseDown(x, y, mod);
      Redraw(false);
      return 0;
    }
    case WM_MOUSEMOVE:
      // Windows can send moves without any movement, and those are no drag steps. Nothing is
      // redrawn here; the next timer tick shows the result.
      if (mHeldButton && (x != mLastX || y != mLastY)) {
        mLastX = x;
        mLastY = y;
        mGraphics.OnMouseDrag(x, y, Mod(wParam, mHeldButton == 1, mHeldButton == 2));
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (mHeldButton == (message == WM_LBUTTONUP ? 1 : 2)) {
        const int held = mHeldButton;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED right away; that handler
        // would otherwise report the same release too.
        mHeldButton = 0;
        if (GetCapture() == window) ReleaseCapture();
        mGraphics.OnMouseUp(x, y, Mod(wParam, held == 1, held == 2));
        Redraw(false);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken away mid-drag (a host dialog, Alt+Tab): the edit ends where the pointer was last.
      if (mHeldButton && reinterpret_cast<HWND>(lParam) != window) {
        const int held = mHeldButton;
        mHeldButton = 0;
        mGraphics.OnMouseUp(mLastX, mLastY, Mod(0, held == 1, held == 2));
      }
      return 0;
    case WM_MOUSEWHEEL: {
      POINT p{x, y};  // screen coordinates for this message
      ScreenToClient(window, &p);
      // One notch is a delta of 120 and gives 1.0; a finer wheel that reports 30 gives 0.25.
      mGraphics.OnMouseWheel(p.x, p.y, Mod(GET_KEYSTATE_WPARAM(wParam), false, false),
                             static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);
      Redraw(false);
      return 0;
    }
    case WM_CTLCOLOREDIT:
      if (mEdit && reinterpret_cast<HWND>(lParam) == mEdit) {
        const IText* style = mGraphics.EntryStyle();
        HDC dc = reinterpret_cast<HDC>(wParam);
        if (style) {
          SetTextColor(dc, Colour(style->entryText));
          SetBkColor(dc, Colour(style->entryBackground));
        }
        // The field paints its background with this brush but does not own it, so it is kept in a
        // member and deleted by us.
        return reinterpret_cast<intptr_t>(mEditBrush);
      }
      break;
    case kCloseEdit:
      // Checked again on arrival, since a redraw in between may already have closed the field
      // through SyncEntry.
      if (mEdit && !mGraphics.IsEntryOpen()) CloseEdit(false);
      Redraw(false);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// With the entry already closed, CloseEdit sends no Escape and only removes the field.
void IGraphicsWin::SyncEntry() {
  if (mGraphics.IsEntryOpen() && !mEdit)
    OpenEdit();
  else if (!mGraphics.IsEntryOpen() && mEdit)
    CloseEdit(false);
}

void IGraphicsWin::PushEditText() {
  if (!mEdit || !mGraphics.IsEntryOpen()) return;
  wchar_t text[IGraphics::kEntryMaxChars + 2] = {};
  // The size passed includes the terminator, so at most kEntryMaxChars characters are read.
  GetWindowTextW(static_cast<HWND>(mEdit), text, IGraphics::kEntryMaxChars + 1);
  mGraphics.SetEntryText(Narrow(text));
}

void IGraphicsWin::OpenEdit() {
  const IText* style = mGraphics.EntryStyle();
  if (!style) return;
  const IRECT& r = mGraphics.EntryRect();
  const DWORD align = style->align == IText::kAlignCenter ? ES_CENTER
                      : style->align == IText::kAlignFar  ? ES_RIGHT
                                                          : ES_LEFT;
  HWND edit = CreateWindowExW(0, L"EDIT", Wide(mGraphics.EntryText()).c_str(),
                              WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | align, r.L, r.T, r.W(), r.H(),
                              static_cast<HWND>(mWindow), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)),
                              ThisModule(), nullptr);
  if (!edit) return;
  // The font and brush of the previous field outlive it and are replaced only here, or deleted in
  // the destructor.
  if (mEditFont) DeleteObject(static_cast<HFONT>(mEditFont));
  if (mEditBrush) DeleteObject(static_cast<HBRUSH>(mEditBrush));
  // A negative height asks for the character height in pixels; a positive one would mean the cell
  // height, which includes internal leading.
  mEditFont = CreateFontW(-style->size, 0, 0, 0, style->bold ? FW_BOLD : FW_NORMAL, style->italic, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                          VARIABLE_PITCH | FF_SWISS, Wide(style->font).c_str());
  mEditBrush = CreateSolidBrush(Colour(style->entryBackground));
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(mEditFont), FALSE);
  SendMessageW(edit, EM_SETLIMITTEXT, IGraphics::kEntryMaxChars, 0);
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  SetWindowLongPtrW(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  mEditDefaultProc = SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IGraphicsWinProcs::Edit));
  // Must be set before the selection and focus calls below, whose messages already run through
  // HandleEdit and are passed on to mEdit.
  mEdit = edit;
  mFocusBefore = GetFocus();
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SetFocus(edit);
}

// With `confirm` the typed text is pushed and accepted; without it an entry that is still open is
// cancelled as if Escape had been pressed.
void IGraphicsWin::CloseEdit(bool confirm) {
  if (!mEdit || mClosingEdit) return;
  // While this is set, a nested call returns at once and a loss of focus in HandleEdit does not
  // confirm the entry.
  mClosingEdit = true;
  HWND edit = static_cast<HWND>(mEdit);
  if (mGraphics.IsEntryOpen()) {
    if (confirm) {
      PushEditText();
      mGraphics.OnFocusLost();  // confirms what was typed
    } else {
      IKeyPress escape;
      escape.key = IKeyPress::kEscape;
      mGraphics.OnKey(escape);
    }
  }
  // Read before the destruction, which takes the focus away. If the user has already moved the
  // focus elsewhere, it is not pulled back.
  const bool hadFocus = GetFocus() == edit;
  mEdit = nullptr;
  // The original procedure goes back first, so the messages of the destruction bypass HandleEdit,
  // which would pass them on to a null mEdit.
  SetWindowLongPtrW(edit, GWLP_WNDPROC, mEditDefaultProc);
  DestroyWindow(edit);
  HWND before = static_cast<HWND>(mFocusBefore);
  if (hadFocus && before && IsWindow(before)) SetFocus(before);
  mFocusBefore = nullptr;
  mClosingEdit = false;
}

intptr_t IGraphicsWin::HandleEdit(unsigned message, uintptr_t wParam, intptr_t lParam) {
  // A copy of the handle, because mEdit may be cleared during the calls below; the focus case
  // compares the two to notice that.
  HWND edit = static_cast<HWND>(mEdit);
  const auto passOn = [&] {
    return CallWindowProcW(reinterpret_cast<WNDPROC>(mEditDefaultProc), edit, message, wParam, lParam);
  };
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | passOn();  // Return, Escape and Tab stay ours inside a host's dialog
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) return 0;  // acted on as characters
      break;
    case WM_CHAR:
      // The characters for these two keys have the same values as the key codes, 0x0D and 0x1B, so
      // one comparison serves both messages.
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        if (mGraphics.IsEntryOpen()) {
          if (wParam == VK_RETURN) PushEditText();
          IKeyPress key;
          key.key = wParam == VK_RETURN ? IKeyPress::kReturn : IKeyPress::kEscape;
          mGraphics.OnKey(key);
        }
        PostMessageW(static_cast<HWND>(mWindow), kCloseEdit, 0, 0);
        return 0;
      }
      // Control characters below 0x20, such as Backspace at 0x08, skip the filter and reach the
      // field.
      if (wParam >= 0x20 && !IGraphics::EntryAccepts(static_cast<char32_t>(wParam))) return 0;
      break;
    case WM_KILLFOCUS:
      if (!mClosingEdit && mGraphics.IsEntryOpen()) {
        PushEditText();
        mGraphics.OnFocusLost();
        // A host that closed the editor inside the edit has destroyed the field already: nothing to pass on to.
        if (mEdit != edit) return 0;
        PostMessageW(static_cast<HWND>(mWindow), kCloseEdit, 0, 0);
      }
      break;
    default:
      break;
  }
  return passOn();
}

// Feeds a key to the field as a character message, so it passes the same filter and the same
// Return and Escape handling as a typed one, all before this returns. False means nothing was
// sent: no field is open, or the key is kOther.
bool IGraphicsWin::ForwardKey(const IKeyPress& key) {
  if (!mEdit) return false;
  WPARAM ch = 0;
  switch (key.key) {
    case IKeyPress::kReturn: ch = VK_RETURN; break;
    case IKeyPress::kEscape: ch = VK_ESCAPE; break;
    case IKeyPress::kBackspace: ch = VK_BACK; break;
    case IKeyPress::kChar: ch = static_cast<WPARAM>(key.ch); break;
    case IKeyPress::kOther: return false;
  }
  SendMessageW(static_cast<HWND>(mEdit), WM_CHAR, ch, 1);
  return true;
}
