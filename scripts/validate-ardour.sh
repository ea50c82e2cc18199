#!/usr/bin/env bash
# Loads the built bundle in a real host, headless: Ardour 7's Lua session tool with its dummy audio backend.
# Checks the scan, the parameter list, that a fresh instance shows the values it renders with, audible processing (dry/wet, threshold, make-up, bypass), the side-chain
# on input channels 3 and 4, that a user preset's values reach Ardour's controls, the later controls (range, hold,
# side-chain filters, listen, lookahead) listed and automatable, the lookahead's latency as Ardour sees it, and that
# a saved session reopens with the same values and the same sound. REOPEN=FOLDER reopens instead the session a run
# of an older build left there (KEEP=1): a project saved before the later controls must sound as it did, with them
# at their defaults.
# Then the LV2 bundle through scripts/validate-ardour-lv2.sh. By hand only (needs the Debian package ardour); CI
# does not run it.
#   scripts/validate-ardour.sh [path/to/Tamsor.vst3 [path/to/Tamsor.lv2]]
#   (defaults: build/Tamsor.vst3, and lv2/Tamsor.lv2 beside the VST 3 bundle)
# Exits non-zero when a check fails; KEEP=1 keeps the work folder.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bundle="$(realpath -m "${1:-$here/build/Tamsor.vst3}")"
lv2_bundle="$(realpath -m "${2:-$(dirname "$bundle")/lv2/Tamsor.lv2}")"
source "$here/scripts/ardour-session.sh"
for need in "$ardour_lib/luasession" "$ardour_lib/ardour-vst3-scanner" "$bundle/Contents/x86_64-linux/Tamsor.so"; do
  [ -e "$need" ] || { echo "missing: $need"; exit 2; }
done
ardour_home .vst3/Tamsor.vst3 "$bundle" ardour
# The user presets where hosts look for them, when the build made them.
presets="$(dirname "$bundle")/presets"
if ls "$presets"/*.vstpreset > /dev/null 2>&1; then
  mkdir -p "$HOME/.vst3/presets/Tamsor/Tamsor"
  cp "$presets"/*.vstpreset "$HOME/.vst3/presets/Tamsor/Tamsor/"
fi

echo "== scan"
if "$ardour_lib/ardour-vst3-scanner" -v -f "$HOME/.vst3/Tamsor.vst3" > "$work/scan.log" 2>&1 &&
   grep -q "Found Plugin: Tamsor" "$work/scan.log"; then
  grep -E "Class:|bus:|Found Plugin|VST3Info" "$work/scan.log" | sed 's/^/  /'
  echo "ok   scanner found Tamsor"
else
  cat "$work/scan.log"
  echo "FAIL scanner"
  exit 1
fi

cat >> "$work/common.lua" <<'EOF'
-- Ardour's control index (the host list without "Preset") of the parameters used here.
P = { bypass = 0, link = 2, rms1 = 5, thr1 = 8, ratio1 = 9, makeup1 = 13, thr2 = 17, ratio2 = 18, color2 = 20,
      drywet = 23, range1 = 24, hold1 = 25, highpass1 = 26, lookahead = 33 }
-- Sets the lookahead and answers the latency Ardour then shows (it takes the plug-in's word in the background).
function set_lookahead(p, pi, ms)
  set(pi, P.lookahead, ms)
  for _ = 1, 20 do
    ARDOUR.LuaAPI.usleep(100000)
    if p:signal_latency() == math.floor(ms * 48 + 0.5) then break end
  end
  return p:signal_latency()
end
-- The later controls' defaults, from Ardour's index 24 on.
LATER_DEFAULTS = { 100, 0, 0, 20000, 100, 0, 0, 20000, 0, 0 }
EOF

cat > "$work/create.lua" <<'EOF'
start()
create_session(WORK .. "/session", "tamsor", 48000)

local names = { "Bypass", "Middle/Side processing", "Link channels", "Enable Channel 1", "Enable Channel 2",
  "RMS ch1", "Attack ch1", "Release ch1", "Threshold ch1", "Ratio ch1", "Softness ch1", "Color ch1", "Quality ch1",
  "Makeup Gain ch1", "RMS ch2", "Attack ch2", "Release ch2", "Threshold ch2", "Ratio ch2", "Softness ch2",
  "Color ch2", "Quality ch2", "Makeup Gain ch2", "Dry/Wet", "Range ch1", "Hold ch1", "Side-chain High-pass ch1",
  "Side-chain Low-pass ch1", "Range ch2", "Hold ch2", "Side-chain High-pass ch2", "Side-chain Low-pass ch2",
  "Side-chain Listen", "Lookahead",
  "Gain reduction ch1", "Gain reduction ch2", "Detector level ch1", "Detector level ch2", "Output level ch1",
  "Output level ch2" }
-- The controls come first; the meters (read-only outputs) after them.
NIN = 34

-- T1: a stereo track, so the plug-in gets a 2-channel input bus.
local t1 = Session:new_audio_track(2, 2, nil, 1, "T1", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
listen(t1)
local p1 = ARDOUR.LuaAPI.new_plugin(Session, "Tamsor", ARDOUR.PluginType.VST3, "")
check(not p1:isnil(), "new_plugin Tamsor (VST3)")
-- Ardour crashes when given no processor; a machine under load can make the lookup fail.
if p1:isnil() then finish() return end
check(t1:add_processor_by_index(p1, 0, nil, true) == 0, "inserted on a stereo track")
local pi1 = p1:to_insert()
local plug = pi1:plugin(0)
check(plug:parameter_count() == #names, "Ardour lists " .. #names .. " parameters (host list less the program-change \"Preset\"), got " .. plug:parameter_count())
local io_ok = true
for i = 0, plug:parameter_count() - 1 do
  if plug:parameter_is_input(i) ~= (i < NIN) or plug:parameter_is_output(i) ~= (i >= NIN) then io_ok = false end
end
check(io_ok, "the first " .. NIN .. " are controls, the meters outputs")
local labels_ok = true
for i = 0, plug:parameter_count() - 1 do
  local _, t = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
  local d = t[2]
  print(string.format("     %2d %-24s [%g, %g] default %g value %g%s", i, plug:parameter_label(i), d.lower, d.upper,
    d.normal, param(pi1, i), d.toggled and " toggle" or ""))
  if plug:parameter_label(i) ~= names[i + 1] then labels_ok = false end
end
check(labels_ok, "control names and order")
-- A fresh instance runs preset 0, not the reported defaults (Dry/Wet 0, not 1): Ardour must show those values.
local preset0 = { 0, 0, 0, 1, 1, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0 }
for _, v in ipairs(LATER_DEFAULTS) do preset0[#preset0 + 1] = v end
local shown_ok = true
for i = 0, NIN - 1 do
  if not near(param(pi1, i), preset0[i + 1], 1e-4) then
    shown_ok = false
    print(string.format("     %s shows %g, preset 0 has %g", plug:parameter_label(i), param(pi1, i), preset0[i + 1]))
  end
end
check(shown_ok, "a fresh instance shows the values of preset 0, which it runs")
local _, t = plug:get_parameter_descriptor(P.thr1, ARDOUR.ParameterDescriptor())
check(t[2].lower == -40 and t[2].upper == 0, "Threshold ch1 range -40..0 dB")
check(pi1:to_automatable():all_automatable_params():size() == NIN, "every control automatable, the later ones too")
check(p1:signal_latency() == 0, "no latency without lookahead")
check(set_lookahead(p1, pi1, 5) == 240, "Lookahead 5 ms: Ardour sees a latency of 240 samples at 48 kHz, got " .. p1:signal_latency())
-- Ardour hands a control's later changes to the audio thread only and tells the controller at its leisure, so
-- the latency it shows follows them when it next asks (at the latest on reopening, checked there).
set(pi1, P.lookahead, 0)

p1:deactivate()
local refL, refR = level(t1)
show("input (processor deactivated)", refL, refR)
check(refL > -30 and refR > -30, "input signal present")
p1:activate()
local l, r = level(t1)
show("fresh instance", l, r)
check(near(param(pi1, P.drywet), 0, 1e-4) and near(l, refL, 0.5) and near(r, refR, 0.5),
  string.format("a fresh instance renders as shown: Dry/Wet %g, output %s", param(pi1, P.drywet),
    near(l, refL, 0.5) and "dry" or "processed"))
set(pi1, P.drywet, 0.5)
set(pi1, P.drywet, 1.0)
l, r = level(t1)
show("Dry/Wet 1, threshold 0 dB", l, r)
check(l < refL - 10 and r < refR - 10, "a signal below the threshold is expanded down on both channels")
-- What Ardour reads of the meters: the reduction it just applied, the level of its key and output.
local function meters(what)
  print(string.format("     %-36s reduction %6.2f %6.2f dB, detector %7.2f %7.2f dB, output %7.2f %7.2f dB", what,
    param(pi1, NIN), param(pi1, NIN + 1), param(pi1, NIN + 2), param(pi1, NIN + 3), param(pi1, NIN + 4),
    param(pi1, NIN + 5)))
end
meters("meters, expanded")
check(near(param(pi1, NIN), refL - l, 1.5) and near(param(pi1, NIN + 1), refR - r, 1.5),
  "the gain reduction outputs read what the output lost")
check(near(param(pi1, NIN + 4), l, 1.5), "the output level output reads the track's level")
set(pi1, P.thr1, -40)
l, r = level(t1)
show("Threshold ch1 -40 dB", l, r)
check(near(l, refL, 1) and r < refR - 10, "channel 1 passes above its threshold, channel 2 still expanded")
set(pi1, P.makeup1, 12)
l, r = level(t1)
show("Makeup Gain ch1 +12 dB", l, r)
check(near(l, refL + 12, 1), "make-up gain of channel 1")
set(pi1, P.bypass, 1)
local bl, br = level(t1)
show("Bypass on", bl, br)
check(near(bl, refL, 0.5) and near(br, refR, 0.5), "bypass passes the input")
meters("meters, bypassed")
check(param(pi1, NIN) == 0 and param(pi1, NIN + 1) == 0, "bypassed, nothing is reduced")
set(pi1, P.bypass, 0)
l, r = level(t1)
check(near(l, refL + 12, 1), "processing again after bypass off")
set(pi1, P.ratio2, 4)
set(pi1, P.color2, 0.25)
set(pi1, P.drywet, 0.75)
set(pi1, P.link, 1)
set(pi1, P.link, 0)
set(pi1, P.range1, 30)
set(pi1, P.hold1, 12.5)
set(pi1, P.highpass1, 60)
set(pi1, P.lookahead, 2.5)
local endL, endR = level(t1)
show("values to be saved", endL, endR)

-- T2: a 4-channel track; its inputs 3 and 4 reach the plug-in's side-chain channels.
local t2 = Session:new_audio_track(4, 2, nil, 1, "T2", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
listen(t2)
local p2 = ARDOUR.LuaAPI.new_plugin(Session, "Tamsor", ARDOUR.PluginType.VST3, "")
check(t2:add_processor_by_index(p2, 0, nil, true) == 0, "inserted on a 4-channel track")
local pi2 = p2:to_insert()
check(pi2:input_streams():n_audio() == 4, "plug-in fed 4 channels")
set(pi2, P.thr1, -30)
set(pi2, P.thr2, -30)
set(pi2, P.drywet, 0.5)
set(pi2, P.drywet, 1.0)
l, r = level(t2)
show("T2 side-chain off, key present", l, r)
check(near(l, refL, 1) and near(r, refR, 1), "main signal above a -30 dB threshold passes")
t2:input():audio(2):disconnect_all()
t2:input():audio(3):disconnect_all()
l, r = level(t2)
show("T2 side-chain off, key silent", l, r)
check(near(l, refL, 1) and near(r, refR, 1), "channels 3 and 4 are ignored while the side-chain switch is off")
t2:input():audio(2):connect("system:capture_3")
t2:input():audio(3):connect("system:capture_4")

-- T3: presets. Ardour hides the program-change "Preset" and lists no factory presets, so a preset reaches it only
-- as a user preset (a state load); its controls must then show the preset's values.
local t3 = Session:new_audio_track(2, 2, nil, 1, "T3", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
local p3 = ARDOUR.LuaAPI.new_plugin(Session, "Tamsor", ARDOUR.PluginType.VST3, "")
check(t3:add_processor_by_index(p3, 0, nil, true) == 0, "inserted on a third track")
local pi3 = p3:to_insert()
local plug3 = pi3:plugin(0)
local gentle = plug3:preset_by_label("Gentle expander")
if gentle and gentle.valid then
  check(plug3:load_preset(gentle), "user preset \"Gentle expander\" loaded")
  ARDOUR.LuaAPI.usleep(500000)
  check(near(param(pi3, P.drywet), 1, 1e-4) and near(param(pi3, P.thr1), -35, 1e-3) and near(param(pi3, P.link), 1, 1e-4),
    string.format("its values are shown: Dry/Wet %g, Threshold ch1 %g, Link %g", param(pi3, P.drywet),
      param(pi3, P.thr1), param(pi3, P.link)))
else
  print("     no user presets installed (build/presets): preset check skipped")
end
check(not (plug3:preset_by_label("Serial compression") or {}).valid, "no factory preset is offered")

local f = io.open(WORK .. "/saved.txt", "w")
for i = 0, NIN - 1 do f:write(string.format("%d %.9g\n", i, param(pi1, i))) end
f:write(string.format("level %.4f %.4f\nref %.4f %.4f\n", endL, endR, refL, refR))
f:close()
check(Session:save_state("", false, false, false, false, false) == 0, "session saved")
finish()
EOF

cat > "$work/reopen.lua" <<'EOF'
start()
check(load_session(WORK .. "/session", "tamsor") ~= nil, "session reopened")
local saved, lv, ref = {}, {}, {}
for line in io.lines(WORK .. "/saved.txt") do
  local a, b, c = line:match("^(%S+) (%S+) ?(%S*)")
  if a == "level" then lv = { tonumber(b), tonumber(c) }
  elseif a == "ref" then ref = { tonumber(b), tonumber(c) }
  else saved[tonumber(a)] = tonumber(b) end
end
local t1 = Session:route_by_name("T1")
local p1 = t1:nth_plugin(0)
local pi1 = p1:to_insert()
local same = true
for i, v in pairs(saved) do
  local now = param(pi1, i)
  if not near(now, v, 1e-4 * math.max(1, math.abs(v))) then
    same = false
    print(string.format("     control %d: saved %g, reopened %g", i, v, now))
  end
end
check(same, "all " .. #saved + 1 .. " control values survive save and reopen")
check(near(param(pi1, P.drywet), 0.75, 1e-4) and near(param(pi1, P.ratio2), 4, 1e-4), "Dry/Wet 0.75 and Ratio ch2 4 restored")
if saved[P.lookahead] == nil then
  -- Saved by a build before the later controls: they load at their defaults, no latency.
  local defaults = true
  for k, v in ipairs(LATER_DEFAULTS) do
    if not near(param(pi1, 23 + k), v, 1e-4) then defaults = false end
  end
  check(defaults and p1:signal_latency() == 0, "an older session: the later controls at their defaults, no latency")
else
  check(p1:signal_latency() == 120, "the lookahead's latency restored, 120 samples, got " .. p1:signal_latency())
end
listen(t1)
local l, r = level(t1)
show("T1 after reopening", l, r)
-- Against the input as it is now, so that only the plug-in's part of the level counts.
p1:deactivate()
local inL, inR = level(t1)
p1:activate()
show("T1 input (processor deactivated)", inL, inR)
check(near(l - inL, lv[1] - ref[1], 0.5) and near(r - inR, lv[2] - ref[2], 0.5), "T1 sounds as before saving")

-- T2's state was edited on disk to turn the side-chain switch on (a setting with no host control).
local t2 = Session:route_by_name("T2")
listen(t2)
l, r = level(t2)
show("T2 side-chain on, key present", l, r)
check(near(l, ref[1], 1) and near(r, ref[2], 1), "a key above the threshold opens the expander")
t2:input():audio(2):disconnect_all()
t2:input():audio(3):disconnect_all()
l, r = level(t2)
show("T2 side-chain on, key silent", l, r)
check(l < ref[1] - 10 and r < ref[2] - 10, "a silent key on channels 3 and 4 closes the expander on both channels")
finish()
EOF

if [ -n "${REOPEN:-}" ]; then
  echo "== the session of an older build, from $REOPEN"
  cp -R "$REOPEN/session" "$REOPEN/saved.txt" "$work/"
else
echo "== new session: load, parameters, processing, save"
run_lua create.lua

echo "== turn the side-chain switch on in T2's saved state"
if python3 - "$work/session/tamsor.ardour" <<'EOF'
import base64, struct, sys, xml.etree.ElementTree as ET
path = sys.argv[1]
text = open(path).read()
route = next(r for r in ET.fromstring(text).iter("Route") if r.get("name") == "T2")
old = route.find(".//Processor[@type='vst3']/vst3/chunk").text.strip()
blob = bytearray(base64.b64decode(old))
# Preset file: 'VST3', version, class id (32 chars), offset of the chunk list; the list names each chunk.
list_at = struct.unpack_from("<q", blob, 40)[0]
assert blob[list_at:list_at + 4] == b"List"
for n in range(struct.unpack_from("<i", blob, list_at + 4)[0]):
    cid, off, size = struct.unpack_from("<4sqq", blob, list_at + 8 + 20 * n)
    if cid == b"Cont":
        # The 196-byte record, then the tail of the later controls.
        assert size >= 196 and blob[off + 196:off + 200] == b"Tmst", size
        struct.pack_into("<d", blob, off + 22 * 8, 1.0)
        open(path, "w").write(text.replace(old, base64.b64encode(bytes(blob)).decode()))
        print("ok   controller state of T2: %d bytes, parameter 22 set to 1" % size)
        break
else:
    sys.exit("no controller state in T2's chunk")
EOF
then :; else echo "FAIL patching the saved state"; failed=1; fi
fi

echo "== reopen: values, sound, side-chain"
run_lua reopen.lua

ardour_messages vst3

# The LV2 bundle, in a session of its own.
if [ -z "${SKIP_LV2:-}" ]; then
  echo "== LV2 (SKIP_LV2=1 leaves it out)"
  bash "$here/scripts/validate-ardour-lv2.sh" "$lv2_bundle" || failed=1
fi

if [ "$failed" -ne 0 ]; then echo "validation FAILED (log: $log)"; KEEP=1; trap - EXIT; exit 1; fi
echo "validation passed"
