// Host context menus for a parameter: IComponentHandler3 creates an IContextMenu, items call an
// IContextMenuTarget. All on the host's main thread, while the view is attached.
#pragma once

#include "host/vst3/abi/base.h"
#include "host/vst3/abi/parameterchanges.h"
#include "host/vst3/abi/plugview.h"

namespace vst3 {

using UCoord = int32_t;

constexpr int32_t kMenuItemSeparator = 1;  // IContextMenuItem::flags
constexpr int32_t kMenuItemDisabled = 2;
constexpr int32_t kMenuItemChecked = 4;
constexpr int32_t kMenuItemGroupStart = 8 | kMenuItemDisabled;
constexpr int32_t kMenuItemGroupEnd = 16 | kMenuItemSeparator;

struct IContextMenuItem {
  String128 name;
  int32_t tag;
  int32_t flags;
};
static_assert(sizeof(IContextMenuItem) == 264 && alignof(IContextMenuItem) == 4, "IContextMenuItem layout");

class IContextMenuTarget : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x3CDF2E75, 0x85D34144, 0xBF86D36B, 0xD7C4894D);

  // [main thread]
  virtual tresult executeMenuItem(int32_t tag) = 0;

 protected:
  ~IContextMenuTarget() = default;
};

class IContextMenu : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D);

  // [main thread]
  virtual int32_t getItemCount() = 0;
  virtual tresult getItem(int32_t index, IContextMenuItem& item, IContextMenuTarget** target) = 0;
  virtual tresult addItem(const IContextMenuItem& item, IContextMenuTarget* target) = 0;
  virtual tresult removeItem(const IContextMenuItem& item, IContextMenuTarget* target) = 0;
  // [main thread] View coordinates.
  virtual tresult popup(UCoord x, UCoord y) = 0;

 protected:
  ~IContextMenu() = default;
};

// Queried on the component handler.
class IComponentHandler3 : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB);

  // [main thread] paramID null: a generic menu. The menu carries one reference, owned by the caller.
  virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramID) = 0;

 protected:
  ~IComponentHandler3() = default;
};

}  // namespace vst3
