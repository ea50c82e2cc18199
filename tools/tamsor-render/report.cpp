/*
 * Formats what a plug-in instance declares and currently holds as text on a stream. Parameter
 * values are shown in the plug-in's own display text first, and as a plain %g number when that is
 * empty. The two tables are built in memory before their first line is printed, since the column
 * widths depend on every row. Fields of a known state record, looked up by class ID, are listed
 * after the host parameters.
 */
#include "tools/tamsor-render/report.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tools/tamsor-render/settings.h"

namespace render {

namespace {

// An empty text stays empty, so a missing display text does not turn into a lone unit.
std::string withUnits(const std::string& text, const std::string& units) {
  return units.empty() || text.empty() ? text : text + " " + units;
}

// Text for a value the plug-in does not display itself.
std::string plainText(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", v);
  return s;
}

void printBuses(std::FILE* out, const char* heading, const std::vector<Bus>& buses) {
  std::fprintf(out, "%s\n", heading);
  if (buses.empty()) std::fprintf(out, "  none\n");
  for (size_t i = 0; i < buses.size(); ++i)
    std::fprintf(out, "  %zu: \"%s\", %s, %d channel%s%s\n", i, buses[i].name.c_str(), buses[i].main ? "main" : "aux",
                 buses[i].channels, buses[i].channels == 1 ? "" : "s", buses[i].defaultActive ? ", active by default" : "");
}

}  // namespace

void printInfo(std::FILE* out, const PluginModule& module, const PluginInstance& plugin) {
  const auto& c = module.effectClass();
  std::fprintf(out, "Bundle:        %s\n", module.bundle().c_str());
  std::fprintf(out, "Library:       %s\n", module.module().libraryPath().c_str());
  std::fprintf(out, "Class:         %s (%s%s%s)\n", c.name.c_str(), c.category.c_str(),
               c.subCategories.empty() ? "" : ", ", c.subCategories.c_str());
  std::fprintf(out, "Class ID:      %s\n", module.classId().c_str());
  if (!c.version.empty()) std::fprintf(out, "Version:       %s%s%s%s\n", c.version.c_str(),
                                       c.sdkVersion.empty() ? "" : " (", c.sdkVersion.c_str(), c.sdkVersion.empty() ? "" : ")");
  if (!c.vendor.empty()) std::fprintf(out, "Vendor:        %s\n", c.vendor.c_str());
  std::string sizes;
  if (plugin.canProcess(32)) sizes = "32-bit";
  if (plugin.canProcess(64)) sizes += sizes.empty() ? "64-bit" : ", 64-bit";
  std::fprintf(out, "Sample sizes:  %s\n", sizes.empty() ? "none" : sizes.c_str());
  std::fprintf(out, "Parameters:    %zu (see --list-params)\n", plugin.parameters().size());
  printBuses(out, "Input buses:", plugin.buses(vst3::kInput));
  printBuses(out, "Output buses:", plugin.buses(vst3::kOutput));
  const auto names = plugin.programNames();
  std::fprintf(out, "Factory presets:%s\n", names.empty() ? " none" : "");
  for (size_t i = 0; i < names.size(); ++i) std::fprintf(out, "  %zu: %s\n", i, names[i].c_str());
  // An unknown class ID has an empty field list, so nothing is printed for it.
  for (const auto& f : recordFields(module.classId()))
    std::fprintf(out, "State record:  \"%s\", %s (--set \"%s=on\")\n", f.title, f.note, f.title);
}

void printReport(std::FILE* out, const PluginInstance& plugin) {
  // collectOutputs() has to be called before the render for anything to be listed here.
  const auto reported = plugin.reported();
  if (reported.empty()) {
    std::fprintf(out, "The plug-in reported no output values.\n");
    return;
  }
  // The unit goes with the plug-in's own text; the plain number used in its place is shown without
  // one.
  auto shown = [&](const Parameter& p, double value) {
    const std::string text = plugin.text(p.id, value);
    return text.empty() ? plainText(plugin.toPlain(p.id, value)) : withUnits(text, p.units);
  };
  // The headings are the first row, so they count towards the column widths like the values do.
  std::vector<std::array<std::string, 3>> rows{{"Output", "Largest", "At the end"}};
  for (const auto& r : reported) rows.push_back({r.parameter.title, shown(r.parameter, r.largest), shown(r.parameter, r.last)});
  size_t wt = 0, wv = 0;
  for (const auto& r : rows) {
    wt = std::max(wt, r[0].size());
    wv = std::max(wv, r[1].size());
  }
  for (const auto& r : rows)
    std::fprintf(out, "%-*s  %-*s  %s\n", static_cast<int>(wt), r[0].c_str(), static_cast<int>(wv), r[1].c_str(), r[2].c_str());
}

void printParameters(std::FILE* out, const PluginInstance& plugin, const std::string& classId, int appliedPreset) {
  struct Row {
    std::string title, value, range;
  };
  // As in printReport(), the headings take part in the width calculation as an ordinary row.
  std::vector<Row> rows{{"Title", "Value", "Range"}};
  const auto names = plugin.programNames();
  for (const auto& p : plugin.parameters()) {
    const double n = plugin.normalized(p.id);
    std::string value = plugin.text(p.id, n);
    value = value.empty() ? plainText(plugin.toPlain(p.id, n)) : withUnits(value, p.units);
    std::string range;
    // Replaces the value read above with the preset the caller applied. An index beyond the known
    // names is shown as the number alone.
    if (p.isProgramChange()) {
      value = appliedPreset < 0 ? "none given" : std::to_string(appliedPreset);
      if (appliedPreset >= 0 && static_cast<size_t>(appliedPreset) < names.size()) value += " " + names[static_cast<size_t>(appliedPreset)];
    }
    // A program-change parameter without preset names falls through to the list or range form
    // below.
    if (p.isProgramChange() && !names.empty()) {
      range = "presets";
      for (size_t i = 0; i < names.size(); ++i) range += (i ? ", " : " ") + std::to_string(i) + " " + names[i];
      range += " (--preset)";
    } else if (p.isList()) {
      for (const auto& e : plugin.entries(p)) range += (range.empty() ? "" : ", ") + e;
    } else {
      // The ends of the range are the normalised values 0 and 1. The unit is written once, after
      // the upper end, as in "-60 to 0 dB".
      const std::string lo = plugin.text(p.id, 0.0), hi = plugin.text(p.id, 1.0);
      range = withUnits(lo.empty() ? plainText(plugin.toPlain(p.id, 0.0)) : lo, "") + " to " +
              withUnits(hi.empty() ? plainText(plugin.toPlain(p.id, 1.0)) : hi, p.units);
    }
    rows.push_back({p.title, value, range});
  }
  const auto& fields = recordFields(classId);
  if (!fields.empty()) {
    // The fields are read from the controller's state, fetched once for all of them.
    // readRecordField() gives 0 for a record too short to hold a field, which a switch shows as
    // "off".
    const Bytes record = plugin.controllerState();
    for (const auto& f : fields) {
      const double v = readRecordField(record, f);
      rows.push_back({f.title, f.isSwitch ? (v >= 0.5 ? "on" : "off") : plainText(v),
                      std::string(f.isSwitch ? "off, on" : plainText(f.min) + " to " + plainText(f.max)) + " (" + f.note + ")"});
    }
  }
  size_t wt = 0, wv = 0;
  // The last column is not padded, so it needs no width.
  for (const auto& r : rows) {
    wt = std::max(wt, r.title.size());
    wv = std::max(wv, r.value.size());
  }
  for (const auto& r : rows)
    std::fprintf(out, "%-*s  %-*s  %s\n", static_cast<int>(wt), r.title.c_str(), static_cast<int>(wv), r.value.c_str(),
                 r.range.c_str());
}

}  // namespace render
