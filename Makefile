# Quick start:
#   make demo   - set up, build, install the bundle privately and render the demo
#   make test   - set up, build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where `make demo` installs the bundle: private by default, `make demo VST3_DIR=~/.vst3` for the user's hosts.
VST3_DIR ?= $(BUILD)/vst3
DEMO_DIR ?= out/demo
RENDER = $(BUILD)/tools/tamsor-render/tamsor-render
# Where hosts look for the presets of the bundle in VST3_DIR.
VST3_PRESETS = $(VST3_DIR)/presets/Tamsor/Tamsor
# A pad keyed by a drum pattern: the detectors follow the drums, so the pad only sounds while they hit.
DEMO_PRESET = Drum-keyed gate

# The Windows x64 bundle, cross-compiled, and its zip with the presets.
WINDOWS_BUILD ?= build-windows
WINDOWS_ZIP = $(WINDOWS_BUILD)/Tamsor-2.0.0-windows-x64.zip

.PHONY: setup configure build test bench demo install artwork screenshot clean windows test-windows

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	bash scripts/bench.sh $(BUILD)

demo: build
	mkdir -p $(VST3_DIR) $(VST3_PRESETS)
	rm -rf $(VST3_DIR)/Tamsor.vst3
	cp -R $(BUILD)/Tamsor.vst3 $(VST3_DIR)/
	cp $(BUILD)/presets/*.vstpreset $(VST3_PRESETS)/
	$(RENDER) --make-demo $(DEMO_DIR)
	$(RENDER) --bundle $(VST3_DIR)/Tamsor.vst3 --load $(VST3_PRESETS)/"$(DEMO_PRESET).vstpreset" --save $(DEMO_DIR)/keyed-pad.vstpreset \
		--sidechain $(DEMO_DIR)/drums.wav --plot $(DEMO_DIR)/pad-keyed.png $(DEMO_DIR)/pad.wav $(DEMO_DIR)/pad-keyed.wav
	@echo
	@echo "Bundle:  $(VST3_DIR)/Tamsor.vst3, presets in $(VST3_PRESETS)"
	@echo "Demo:    $(DEMO_DIR)/pad.wav (input) keyed by $(DEMO_DIR)/drums.wav"
	@echo "Result:  $(DEMO_DIR)/pad-keyed.wav, picture $(DEMO_DIR)/pad-keyed.png, settings $(DEMO_DIR)/keyed-pad.vstpreset"

# Draws the editor's images again into resources/img (they are committed; the build only embeds them).
artwork: configure
	cmake --build $(BUILD) -j $(JOBS) --target make-artwork
	$(BUILD)/tools/make-artwork/make-artwork resources/img

# The README's picture of the editor during playback of the demo, drawn off-screen.
screenshot: configure
	cmake --build $(BUILD) -j $(JOBS) --target editor-screenshot
	$(BUILD)/tools/editor-screenshot/editor-screenshot resources/screenshot.png --demo resources/presets/presets.txt "$(DEMO_PRESET)" 2.1

# The presets are saved by the Linux build's tamsor-render; their records are the same on every platform.
# The Linux editor's picture goes to the Windows tests, which compare their own with it.
windows:
	bash scripts/setup.sh --windows
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target tamsor_presets editor-screenshot
	mkdir -p $(WINDOWS_BUILD)
	$(BUILD)/tools/editor-screenshot/editor-screenshot $(WINDOWS_BUILD)/linux-editor.png
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
		-DTAMSOR_LINUX_PICTURE=$(abspath $(WINDOWS_BUILD))/linux-editor.png
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	bash scripts/check-dll.sh $(WINDOWS_BUILD)/Tamsor.vst3/Contents/x86_64-win/Tamsor.vst3
	bash scripts/package-windows.sh $(WINDOWS_BUILD)/Tamsor.vst3 $(BUILD)/presets $(WINDOWS_ZIP)

# The tests through the VST 3 interface, under Wine. A test whose program Wine failed to start (no output at all,
# seen once while the machine was loaded) runs once more; only a test that fails twice fails the suite.
test-windows: windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
