# Sourced by the Ardour validation scripts: Ardour 7's Lua session tool in a private home, the Lua helpers
# every phase starts with, a phase runner and the scan of Ardour's messages.
ardour_lib=/usr/lib/ardour7

# ardour_home LINK BUNDLE TAG: a work folder (kept with KEEP=1) and a private home whose only user plug-in is
# BUNDLE, linked at ~/LINK, with the dummy backend shown; Ardour's paths set; $work, $log and $failed set.
ardour_home() {
  local link="$1" bundle="$2" tag="$3"
  command -v python3 >/dev/null || { echo "missing: python3"; exit 2; }
  work="$(mktemp -d "/tmp/tamsor-$tag.XXXXXX")"
  [ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
  echo "work folder: $work"
  export HOME="$work/home"
  mkdir -p "$HOME/$(dirname "$link")" "$HOME/.config/ardour7"
  ln -s "$bundle" "$HOME/$link"
  cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
XML
  export LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH="$ardour_lib"
  export VAMP_PATH="$ardour_lib/vamp"
  failed=0
  log="$work/ardour.log"
  : > "$log"
  # What every phase starts with: check reporting and a level meter that waits for the peak meter's fall-off.
  cat > "$work/common.lua" <<'LUA'
fails = 0
function check(ok, what)
  print((ok and "ok   " or "FAIL ") .. what)
  if not ok then fails = fails + 1 end
end
function near(a, b, tol) return math.abs(a - b) <= tol end
-- The peak meter's reading once it has settled.
function level(route)
  local m = route:peak_meter()
  local l, r = 1, 1
  for i = 1, 50 do
    ARDOUR.LuaAPI.usleep(200000)
    local nl, nr = m:meter_level(0, ARDOUR.MeterType.MeterPeak), m:meter_level(1, ARDOUR.MeterType.MeterPeak)
    if i > 2 and math.abs(nl - l) < 0.05 and math.abs(nr - r) < 0.05 then return nl, nr end
    l, r = nl, nr
  end
  return l, r
end
function show(what, l, r) print(string.format("     %-50s L %7.2f dB  R %7.2f dB", what, l, r)) end
function param(pi, i) return ARDOUR.LuaAPI.get_plugin_insert_param(pi, i, true) end
function set(pi, i, v) ARDOUR.LuaAPI.set_plugin_insert_param(pi, i, v) end
function start()
  AudioEngine:set_backend("None (Dummy)", "", "")
  -- Every capture channel carries a -18 dBFS sine of a fixed frequency of its own (thirds of an octave around
  -- 1 kHz). Not "Sine Wave": it draws each channel's period anew at every engine start, down to 5 samples,
  -- whose peaks fall short of -18 dBFS by up to 1.25 dB (a 6-sample period), so levels measured in one run
  -- did not hold in the next.
  AudioEngine:set_device_name("Sine Wave 1K, 1/3 Oct")
end
function listen(route)
  route:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
function finish()
  close_session()
  print(fails == 0 and "phase passed" or ("phase failed: " .. fails))
end
LUA
}

# run_lua SCRIPT: one phase, the script in $work after the common helpers; a phase that does not say it passed
# sets $failed.
run_lua() {
  local script="$1"
  (cd "$work" && printf 'WORK = "%s"\n' "$work" | cat - common.lua "$script" > "run-$script" &&
    timeout 300 "$ardour_lib/luasession" "run-$script") > "$work/out-$script" 2>&1 || true
  cat "$work/out-$script" >> "$log"
  grep -E "^(ok|FAIL|     |phase)" "$work/out-$script" || true
  grep -q "^phase passed" "$work/out-$script" || { failed=1; grep -vE "^(ok|FAIL|     |phase)" "$work/out-$script" | tail -20; }
}

# ardour_messages FORMAT: Ardour's complaints in the whole log; one about the plug-in sets $failed.
ardour_messages() {
  local format="$1"
  echo "== Ardour messages"
  grep -iE "error|warn|fail|crash|$format|tamsor" "$log" | grep -vE "^(ok|FAIL|     |phase)" | sort | uniq -c | sed 's/^/  /' || true
  if grep -iE "error|fail|crash" "$log" | grep -vE "^(ok|FAIL|     |phase)" | grep -qiE "$format|tamsor|plugin"; then
    echo "FAIL Ardour reported a problem with the plug-in"
    failed=1
  fi
}
