// The presets installed for hosts: each file, built from its row of the table, holds exactly that row's settings
// on a fresh instance, and loads back without a note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "render_fixture.h"
#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/plugin.h"
#include "tools/tamsor-render/settings.h"
#include "tools/tamsor-render/vstpreset.h"

namespace render::test {
namespace {

// One line of the table: the name, which is also the file name without its extension, and the
// settings still as text.
struct PresetRow {
  std::string name;
  std::vector<Setting> settings;
};

// Splits each line at " | "; the first cell is the name, the rest are TITLE=VALUE. "Soft | Ratio
// ch1=2" gives the name Soft and one setting. A line that is empty or starts with # is skipped. A
// table that cannot be opened gives no rows, which the caller asserts against.
std::vector<PresetRow> presetTable() {
  std::vector<PresetRow> rows;
  std::ifstream table(TAMSOR_PRESET_TABLE);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    PresetRow row;
    // Adding 3 steps over the separator. When none is left, to is npos and passing it on to from
    // ends the loop after the last cell.
    for (size_t from = 0, to; from != std::string::npos; from = to == std::string::npos ? to : to + 3) {
      to = line.find(" | ", from);
      const std::string cell = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
      if (row.name.empty()) {
        row.name = cell;
      } else {
        const auto eq = cell.find('=');
        row.settings.push_back({cell.substr(0, eq), cell.substr(eq + 1)});
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Where value `index` lies in the state: the 24 of the record, then (after the bypass word and the tail's tag,
// version and length) the later ones.
size_t offsetOf(size_t index) { return index < 24 ? 8 * index : 196 + 12 + 8 * (index - 24); }

double valueAt(const Bytes& record, size_t index) {
  double v;
  std::memcpy(&v, &record[offsetOf(index)], 8);
  return v;
}

TEST_F(RenderTest, EachPresetFileHoldsItsRowOfTheTable) {
  PluginModule module(TAMSOR_BUNDLE);
  auto plugin = module.instantiate();
  const Bytes fresh = plugin->controllerState();
  ASSERT_GE(fresh.size(), 196u);  // the record, then the tail of later values
  const auto params = plugin->parameters();
  const auto& fields = recordFields(module.classId());
  const auto rows = presetTable();
  ASSERT_FALSE(rows.empty());

  for (const PresetRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = std::string(TAMSOR_PRESET_BUILD_DIR) + "/" + row.name + ".vstpreset";
    const PresetFile preset = decodePreset(readWholeFile(file, "preset"), file);
    EXPECT_EQ(preset.classId, module.classId());
    ASSERT_EQ(preset.controller.size(), fresh.size());

    // The record expected: the fresh one with the row's values written in plainly.
    Bytes expected = fresh;
    for (const Setting& s : row.settings) {
      size_t index = fresh.size();
      for (const auto& p : params)
        if (p.title == s.title) index = p.id;
      for (const auto& f : fields)
        if (f.title == s.title) index = f.offset / 8;
      ASSERT_LT(offsetOf(index) + 8, fresh.size()) << "no parameter " << s.title;
      const double v = s.value == "on" ? 1.0 : s.value == "off" ? 0.0 : std::strtod(s.value.c_str(), nullptr);
      std::memcpy(&expected[offsetOf(index)], &v, 8);
    }
    for (size_t i = 0; offsetOf(i) + 8 < fresh.size(); ++i)
      EXPECT_NEAR(valueAt(preset.controller, i), valueAt(expected, i), 1e-9 * (1 + std::fabs(valueAt(expected, i))))
          << "value " << i;
    EXPECT_EQ(Bytes(preset.controller.begin() + 192, preset.controller.begin() + 196), Bytes(4, 0)) << "not bypassed";

    const ToolRun loaded = tool({"--load", file, "--list-params"});
    EXPECT_EQ(loaded.exitCode, 0);
    EXPECT_EQ(loaded.err, "") << "loads without a note";
  }
}

}  // namespace
}  // namespace render::test
