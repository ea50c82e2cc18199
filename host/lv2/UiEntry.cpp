// The editor as an LV2 X11 UI: lv2ui_descriptor and its callbacks. The UI keeps a model of the controls of its own
// (the plug-in's parameters and editor without the processing, kept in step by port_event) with the editor's
// window inside the host's parent window, or without ui:parent in a top-level window of its own that
// ui:showInterface shows and hides, driven by the host's idle calls. No thread of its own.
//
// Lifetime: the model owns the editor and outlives the window; the window lives while shown (embedded: from
// instantiate to cleanup). The host calls us on one thread and never from inside our write or touch calls.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include <lv2/ui/ui.h>

#include "host/lv2/Lv2Description.h"
#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"
#include "plugin/gui/IGraphicsLinux.h"

namespace {

struct Ui {
  std::unique_ptr<TamsorEditorModel> model;
  std::unique_ptr<IGraphicsLinux> window;
  unsigned long parent = 0;  // 0: a top-level window, shown and hidden through ui:showInterface
  bool closed = false;       // the top-level window was closed by the window manager and not shown since
};

Ui* Of(LV2UI_Handle h) { return static_cast<Ui*>(h); }

const void* Feature(const LV2_Feature* const* features, const char* uri) {
  for (; features && *features; ++features)
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  return nullptr;
}

void Open(Ui& ui) { ui.window = std::make_unique<IGraphicsLinux>(*ui.model->GetGUI(), ui.parent); }

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  try {
    if (std::string_view(pluginUri) != lv2desc::kPluginUri) return nullptr;
    auto ui = std::make_unique<Ui>();
    ui->model = std::make_unique<TamsorEditorModel>();
    ui->model->SetUiHost(write, controller, static_cast<const LV2UI_Touch*>(Feature(features, LV2_UI__touch)));
    ui->parent = reinterpret_cast<uintptr_t>(Feature(features, LV2_UI__parent));
    if (ui->parent) {
      Open(*ui);
      if (widget) *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window->WindowId()));
      if (const auto* resize = static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize)))
        resize->ui_resize(resize->handle, ui->model->GetGUI()->Width(), ui->model->GetGUI()->Height());
    }
    return ui.release();
  } catch (...) {
    return nullptr;
  }
}

void Cleanup(LV2UI_Handle h) {
  std::unique_ptr<Ui> ui(Of(h));
  try {
    if (ui->window) ui->window->Close();  // a drag ends with its touch release, as the host expects
  } catch (...) {
  }
}

void PortEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  try {
    Of(h)->model->PortEvent(port, size, format, buffer);
  } catch (...) {
  }
}

// Non-zero once the window manager closed the top-level window: the host stops calling and may show it again.
int Idle(LV2UI_Handle h) {
  Ui& ui = *Of(h);
  try {
    if (ui.window) ui.window->Tick();
    if (ui.window && ui.window->ClosedByUser()) {
      ui.window->Close();
      ui.window.reset();
      ui.closed = true;
    }
    return ui.closed ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

int Show(LV2UI_Handle h) {
  Ui& ui = *Of(h);
  try {
    if (!ui.window) Open(ui);
    ui.closed = false;
    return 0;
  } catch (...) {
    return 1;
  }
}

int Hide(LV2UI_Handle h) {
  Ui& ui = *Of(h);
  try {
    if (!ui.parent && ui.window) {
      ui.window->Close();  // a drag ends with its touch release
      ui.window.reset();
    }
  } catch (...) {
  }
  return 0;
}

const void* ExtensionData(const char* uri) {
  static const LV2UI_Idle_Interface idle{Idle};
  static const LV2UI_Show_Interface show{Show, Hide};
  const std::string_view u(uri);
  if (u == LV2_UI__idleInterface) return &idle;
  if (u == LV2_UI__showInterface) return &show;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor{lv2desc::kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
