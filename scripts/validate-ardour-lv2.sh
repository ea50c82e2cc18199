#!/usr/bin/env bash
# Loads the built LV2 bundle in Ardour 7, headless (its Lua session tool, dummy audio backend): the plug-in and
# its controls, level steps through it with the side-chain fed from a second track, and a saved session that
# reopens with every value, the state (the 196-byte record and the tail of the later controls), the side-chain
# routing and the same sound; the lookahead's latency as Ardour sees it.
# By hand only (needs the Debian package ardour); validate-ardour.sh runs it after its VST 3 checks.
#   scripts/validate-ardour-lv2.sh [path/to/Tamsor.lv2]   (default: build/lv2/Tamsor.lv2)
# Exits non-zero when a check fails; KEEP=1 keeps the work folder.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bundle="$(realpath -m "${1:-$here/build/lv2/Tamsor.lv2}")"
source "$here/scripts/ardour-session.sh"
for need in "$ardour_lib/luasession" "$bundle/Tamsor.so" "$bundle/manifest.ttl"; do
  [ -e "$need" ] || { echo "missing: $need"; exit 2; }
done
ardour_home .lv2/Tamsor.lv2 "$bundle" ardour-lv2

cat >> "$work/common.lua" <<'EOF'
function key_on(key, on) key:gain_control():set_value(on and 1 or 0, PBD.GroupControlDisposition.NoGroup) end
-- Level steps of the main input: its trim, which comes before the plug-in.
function step(route, db) route:trim_control():set_value(10 ^ (db / 20), PBD.GroupControlDisposition.NoGroup) end
-- Ardour's control index: the control ports in port order (the parameters, then the host's enable port).
P = { ms = 0, link = 1, thr1 = 7, ratio1 = 8, quality1 = 11, makeup1 = 12, thr2 = 16, sidechain = 22, drywet = 23 }
-- The side-chain response, measured the same way before saving and after reopening: with the switch on, a key
-- above the thresholds keeps a main input 20 dB down open, a silent key closes it.
function sidechain_levels(main, key)
  step(main, -20)
  key_on(key, true)
  local ol, or_ = level(main)
  key_on(key, false)
  local cl, cr = level(main)
  key_on(key, true)
  step(main, 0)
  return ol, or_, cl, cr
end
EOF

cat > "$work/create.lua" <<'EOF'
start()
create_session(WORK .. "/session", "tamsor", 48000)
local main = Session:new_audio_track(2, 2, nil, 1, "Main", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
listen(main)
local p = ARDOUR.LuaAPI.new_plugin(Session, "urn:tamsor:expander", ARDOUR.PluginType.LV2, "")
check(not p:isnil(), "new_plugin urn:tamsor:expander (LV2)")
check(main:add_processor_by_index(p, 0, nil, true) == 0, "inserted on a stereo track")
local pi = p:to_insert()
local plug = pi:plugin(0)
local n = 0
local lookahead
INPUTS = {}  -- the inputs' indices: the meter outputs lie between them
-- The inputs: the record's parameters and the enable port, then (after the meter outputs) the later ones.
for i = 0, 60 do
  local cid, ok = plug:nth_parameter(i, true)
  if not ok then break end
  if plug:parameter_is_control(cid) and plug:parameter_is_input(cid) then
    local _, t = plug:get_parameter_descriptor(cid, ARDOUR.ParameterDescriptor())
    local d = t[2]
    print(string.format("     %2d %-24s [%g, %g] default %g%s", i, plug:parameter_label(cid), d.lower, d.upper,
      d.normal, d.toggled and " toggle" or ""))
    n = n + 1
    INPUTS[#INPUTS + 1] = i
    if plug:parameter_label(cid) == "Lookahead" then lookahead = i end
  end
end
check(n == 35, "35 controls: 24 parameters, the enable port and 10 later controls, got " .. n)
check(lookahead ~= nil, "\"Lookahead\" is a control")
if lookahead then
  set_latency = function(v)
    ARDOUR.LuaAPI.set_plugin_insert_param(pi, lookahead, v)
    for _ = 1, 20 do
      ARDOUR.LuaAPI.usleep(100000)
      if p:signal_latency() == math.floor(v * 48 + 0.5) then break end
    end
    return p:signal_latency()
  end
  check(set_latency(5) == 240, "Lookahead 5 ms: Ardour sees a latency of 240 samples at 48 kHz")
  check(set_latency(0) == 0, "Lookahead 0: no latency")
end
-- The meters: output ports after every input, which Ardour reads after each cycle.
local outs = {}
for i = 0, 40 do
  local cid, ok = plug:nth_parameter(i, true)
  if ok and plug:parameter_is_control(cid) and plug:parameter_is_output(cid) then outs[#outs + 1] = i end
end
local meter_names = { "Gain reduction ch1", "Gain reduction ch2", "Detector level ch1", "Detector level ch2",
  "Output level ch1", "Output level ch2" }
local names_ok = #outs == #meter_names
for k, i in ipairs(outs) do names_ok = names_ok and plug:parameter_label(plug:nth_parameter(i, true)) == meter_names[k] end
check(names_ok, "6 meter outputs, gain reductions first, got " .. #outs)
local function meters(what)
  local v = {}
  for k, i in ipairs(outs) do v[k] = param(pi, i) end
  print(string.format("     %-36s reduction %6.2f %6.2f dB, detector %7.2f %7.2f dB, output %7.2f %7.2f dB", what,
    v[1] or 0, v[2] or 0, v[3] or 0, v[4] or 0, v[5] or 0, v[6] or 0))
  return v
end
check(plug:parameter_label(plug:nth_parameter(P.sidechain, true)) == "Side-chain", "\"Side-chain\" is a control")

-- The key: a second track whose output feeds the plug-in's side-chain ports instead of the master bus.
check(main:add_sidechain(p), "side-chain input added")
local sc = pi:sidechain_input()
local key = Session:new_audio_track(2, 2, nil, 1, "Key", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front()
listen(key)
ARDOUR.LuaAPI.usleep(1000000)  -- Ardour connects a new track's outputs to the master bus in the background
for i = 0, 1 do
  key:output():audio(i):disconnect_all()
  key:output():audio(i):connect(sc:audio(i):name())
end
check(key:output():audio(0):connected_to(sc:audio(0):name()), "Key track routed to the side-chain")
local master_in = Session:master_out():input():audio(0):name()
check(not key:output():audio(0):connected_to(master_in), "and not to the master bus")

p:deactivate()
local refL, refR = level(main)
show("input (processor deactivated)", refL, refR)
check(refL > -30 and refR > -30, "input signal present")
p:activate()
-- A fresh instance holds preset 0, as a fresh VST 3 instance does: Dry/Wet 0, the input unchanged.
local fl, fr = level(main)
show("fresh instance", fl, fr)
check(near(param(pi, P.drywet), 0, 1e-6) and near(fl, refL, 0.5) and near(fr, refR, 0.5),
  string.format("a fresh instance shows Dry/Wet %g and passes the input unchanged", param(pi, P.drywet)))
set(pi, P.thr1, -30)
set(pi, P.thr2, -30)
set(pi, P.drywet, 1)
local l, r = level(main)
show("step 0 dB, above the -30 dB thresholds", l, r)
check(near(l, refL, 1) and near(r, refR, 1), "passes above the threshold")
step(main, -20)
l, r = level(main)
show("step -20 dB, below, side-chain off", l, r)
check(l < refL - 30 and r < refR - 30, "expanded down below the threshold")
local m = meters("meters, expanded")
check(#outs == 6 and m[1] > 10 and m[2] > 10 and near(m[5], l, 1.5) and near(m[3], refL - 20 - 3, 1.5),
  "the meter outputs read the reduction, the key's mean square and the output's peak")
set(pi, P.sidechain, 1)
-- Values a session must keep, Quality ch1 0.1 among them (a float port holds it only approximately).
set(pi, P.ratio1, 4)
set(pi, P.quality1, 0.1)
set(pi, P.makeup1, 1.5)
set(pi, P.ms, 1)
set(pi, P.ms, 0)
local ol, or_, cl, cr = sidechain_levels(main, key)
show("step -20 dB, side-chain on, key at -18 dB", ol, or_)
show("step -20 dB, side-chain on, key silent", cl, cr)
check(near(ol, refL - 20 + 1.5, 1) and near(or_, refR - 20, 1), "the key above the threshold opens the expander")
check(cl < refL - 30 and cr < refR - 30, "a silent key closes it")

local f = io.open(WORK .. "/saved.txt", "w")
for _, i in ipairs(INPUTS) do f:write(string.format("%d %.17g\n", i, param(pi, i))) end
f:write(string.format("sc %.4f %.4f %.4f %.4f\nref %.4f %.4f\n", ol, or_, cl, cr, refL, refR))
f:close()
check(Session:save_state("", false, false, false, false, false) == 0, "session saved")
finish()
EOF

cat > "$work/reopen.lua" <<'EOF'
start()
check(load_session(WORK .. "/session", "tamsor") ~= nil, "session reopened")
local saved, sc, ref = {}, {}, {}
for line in io.lines(WORK .. "/saved.txt") do
  local words = {}
  for w in line:gmatch("%S+") do words[#words + 1] = w end
  if words[1] == "sc" then sc = { tonumber(words[2]), tonumber(words[3]), tonumber(words[4]), tonumber(words[5]) }
  elseif words[1] == "ref" then ref = { tonumber(words[2]), tonumber(words[3]) }
  else saved[tonumber(words[1])] = tonumber(words[2]) end
end
local main, key = Session:route_by_name("Main"), Session:route_by_name("Key")
local pi = main:nth_plugin(0):to_insert()
local same, count = true, 0
for i, v in pairs(saved) do
  count = count + 1
  if param(pi, i) ~= v then
    same = false
    print(string.format("     control %d: saved %.17g, reopened %.17g", i, v, param(pi, i)))
  end
end
check(same, "all " .. count .. " control values survive save and reopen exactly")
check(not pi:sidechain_input():isnil() and key:output():audio(0):connected_to(pi:sidechain_input():audio(0):name()),
  "the Key track still feeds the side-chain")
local master_in = Session:master_out():input():audio(0):name()
check(not key:output():audio(0):connected_to(master_in), "and not the master bus")
listen(main)
listen(key)
local ol, or_, cl, cr = sidechain_levels(main, key)
show("step -20 dB, key at -18 dB, after reopening", ol, or_)
show("step -20 dB, key silent, after reopening", cl, cr)
check(near(ol, sc[1], 0.5) and near(or_, sc[2], 0.5), "opened by the key as before saving")
check(cl < ref[1] - 30 and cr < ref[2] - 30, "closed by a silent key as before saving")
check(Session:save_state("reopened", false, false, false, false, false) == 0, "saved again as snapshot \"reopened\"")

finish()
EOF

cat > "$work/render.lua" <<'EOF'
start()
check(load_session(WORK .. "/session", "tamsor") ~= nil, "session reopened for rendering")
local main, key = Session:route_by_name("Main"), Session:route_by_name("Key")
-- Offline renders of level steps (the main input's trim automated: 0 dB and -20 dB, a second each) with the
-- side-chain on: once with the key track playing, once with it silent.
local trim = main:trim_control()
local steps = trim:alist()
for k = 0, 3 do
  local g = k % 2 == 0 and 1.0 or 0.1
  steps:add(Temporal.timepos_t(k * 48000), g, false, false)
  steps:add(Temporal.timepos_t(k * 48000 + 47999), g, false, false)
end
trim:set_automation_state(ARDOUR.AutoState.Play)
-- An export object per render, collected while the session still exists: Ardour 7.3 aborts in its export
-- channels' destructor when Lua collects them after the session has gone, and one object renders only once.
for _, take in ipairs({ { "key", true }, { "silent-key", false } }) do
  key_on(key, take[2])
  local e = Session:simple_export()
  check(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "export preset WAV @ session rate")
  e:set_folder(WORK .. "/render")
  e:set_range(0, 4 * 48000)
  e:set_name(take[1])
  check(e:check_outputs() and e:run_export(), "rendered " .. take[1] .. ".wav")
  e = nil
  collectgarbage()
end
finish()
EOF

# The record in the newest plug-in state Ardour wrote: 196 bytes holding the values set before saving, then the
# tail of the later controls.
check_record() {
  if python3 - "$work/session" <<'EOF'
import base64, glob, os, re, struct, sys
states = sorted(glob.glob(sys.argv[1] + "/plugins/*/state*/state.ttl"), key=os.path.getmtime)
if not states:
    sys.exit("no plug-in state under " + sys.argv[1] + "/plugins")
m = re.search(r'<urn:tamsor:expander#record>\s+"*([A-Za-z0-9+/=\s]+)"', open(states[-1]).read())
if not m:
    sys.exit("no record in " + states[-1])
record = base64.b64decode("".join(m.group(1).split()))
assert len(record) == 292 and record[196:200] == b"Tmst", len(record)
values = struct.unpack("<24di", record[:196])
assert values[11] == 0.1, values[11]  # exact in the record, where the port holds a float
assert values[22] == 1.0 and values[8] == 4.0 and values[12] == 1.5, values
print("ok   %s: 196 bytes and the tail, Quality ch1 exactly 0.1, Side-chain on, Ratio ch1 4, Makeup Gain ch1 1.5"
      % os.path.relpath(states[-1], sys.argv[1]))
EOF
  then :; else echo "FAIL the saved state record"; failed=1; fi
}

echo "== LV2: new session, controls, level steps, side-chain from a second track, save"
run_lua create.lua

echo "== LV2: the state record Ardour saved"
check_record

echo "== LV2: reopen"
run_lua reopen.lua
echo "== LV2: the state record saved after reopening"
check_record

# Ardour 7.3's session tool sometimes crashes inside its exporter, also with no plug-in in the session; a render
# that dies without a verdict is run again, twice at most.
echo "== LV2: render level steps offline"
for attempt in 1 2 3; do
  failed_before=$failed
  run_lua render.lua
  if grep -qE "^(phase|FAIL)" "$work/out-render.lua" || [ "$attempt" -eq 3 ]; then break; fi
  failed=$failed_before
  echo "     Ardour's session tool died during the render (attempt $attempt); again"
done

echo "== LV2: the rendered level steps"
if python3 - "$work/render" <<'EOF'
import math, struct, sys, wave
def levels(path):
    w = wave.open(path)
    assert w.getsampwidth() == 2 and w.getnchannels() == 2, (w.getsampwidth(), w.getnchannels())
    n = w.getnframes()
    v = struct.unpack("<%dh" % (2 * n), w.readframes(n))
    rate = w.getframerate()
    out = []
    for k in range(4):  # each step's last 0.8 s, past the attack and release; as peak dBFS of a sine
        seg = [v[2 * i + c] for i in range(k * rate + rate // 5, (k + 1) * rate) for c in (0, 1)]
        rms = math.sqrt(sum(x * x for x in seg) / len(seg)) / 32768
        out.append(20 * math.log10(max(rms, 1e-9)) + 3.01)
    return out
key, silent = levels(sys.argv[1] + "/key.wav"), levels(sys.argv[1] + "/silent-key.wav")
print("     steps 0, -20, 0, -20 dB; key playing: " + ", ".join("%.1f" % x for x in key) + " dB")
print("     steps 0, -20, 0, -20 dB; key silent:  " + ", ".join("%.1f" % x for x in silent) + " dB")
ok = all(abs((key[k] - key[k + 1]) - 20) < 1.5 for k in (0, 2)) and key[0] > -20
print(("ok   " if ok else "FAIL ") + "the playing key keeps the expander open: the steps come through 20 dB apart")
ok2 = max(silent) < key[1] - 30
print(("ok   " if ok2 else "FAIL ") + "a silent key closes it on every step")
sys.exit(0 if ok and ok2 else 1)
EOF
then :; else failed=1; fi

ardour_messages lv2

if [ "$failed" -ne 0 ]; then echo "LV2 validation FAILED (log: $log)"; KEEP=1; trap - EXIT; exit 1; fi
echo "LV2 validation passed"
