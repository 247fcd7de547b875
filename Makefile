# make        installs what is missing and builds the native and the Windows side
# make test   installs what is missing, builds both sides and runs every test
# make fuzz   runs the fuzzers for a bounded time (FUZZ_SECONDS each)
# make bench  runs the native benchmarks
# make demo   runs the shipped launcher under Wine against the local service (demo videos, indexed)
# make demo-actions  headless: every result action of the demo, one line each, and build/demo-preview.png
# make screenshots  headless: the README pictures in docs/pictures (windows, homepage, diagram)
# make diagram  draws docs/programs.dot into docs/pictures
# make soak  headless: one long session of the launcher (SOAK_SEARCHES searches, 300) under faults, with samples
# make deb   the library server's Debian package in $(BUILD)/deb (checked by lintian)
# make hostile  the library server under 1 000 slow connections and greedy searches (HOSTILE_BASE=BIN: beside another build)
# make bench-wine  times the search application and the launcher under Wine (ratios to a bare Win32 program)
SHELL := /bin/bash
# BUILD=build/x gives a whole separate set of build trees and Wine prefix (developers side by side).
BUILD ?= build
JOBS ?= $(shell nproc)
NATIVE := $(BUILD)/native
WIN32 := $(BUILD)/win32
FUZZ_SECONDS ?= 60
export KVS_WINEPREFIX ?= $(abspath $(BUILD))/wineprefix

.PHONY: all setup native win32 test test-native test-win32 bench fuzz clean demo demo-actions bench-wine \
  screenshots diagram soak deb hostile

all: setup
	$(MAKE) native win32

setup:
	@bash scripts/setup.sh

# A tree counts as configured once CMake has generated its build.ninja: a configure that
# failed (the set-up step had not run, say) leaves a cache but no build.ninja, and the next
# make configures again, with the settings in that cache.
$(NATIVE)/build.ninja:
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Release || { rm -f $@; exit 1; }

$(WIN32)/build.ninja:
	cmake -S . -B $(WIN32) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake || { rm -f $@; exit 1; }

native: $(NATIVE)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS)

win32: $(WIN32)/build.ninja
	cmake --build $(WIN32) -j $(JOBS)

test: setup
	$(MAKE) native win32
	$(MAKE) test-native test-win32

test-native: native
	cd $(NATIVE) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# Windows-side tests share one display and one Wine prefix, and some drive the keyboard: one at a time.
test-win32: win32
	tests/harness/with-display.sh bash -c 'cd $(WIN32) && ctest --output-on-failure --timeout 300 -j 1'

# The library server's Debian package; lintian must find no error.
deb: $(NATIVE)/build.ninja
	@bash scripts/setup.sh
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service
	deb=$$(service/packaging/build-deb.sh $(NATIVE)/service/kvs-service $(BUILD)/deb) && \
	  lintian --fail-on error "$$deb" && echo "$$deb"

# The service's bench indexes the demo videos (made once, as for the demo).
bench: native
	@[ -d $(DEMO_VIDEOS) ] || bash scripts/make-demo-videos.sh $(DEMO_VIDEOS)
	@for b in $(NATIVE)/bench/*_bench; do [ -x "$$b" ] && KVS_BENCH_VIDEOS=$(abspath $(DEMO_VIDEOS)) "$$b"; done

# Loopback only, about a minute per binary; HOSTILE_BASE names another build's kvs-service to
# measure first (the figures in docs/hostile.md compare the cpp-httplib server this way).
hostile: native
	$(NATIVE)/bench/hostile $(HOSTILE_BASE) $(NATIVE)/service/kvs-service

# The demo videos are made once; each demo indexes them and the English build searches them.
DEMO_VIDEOS ?= $(BUILD)/demo-videos
demo: setup $(NATIVE)/build.ninja $(WIN32)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service
	cmake --build $(WIN32) -j $(JOBS) --target launcher app_demo_driver launcher_demo_driver
	@[ -d $(DEMO_VIDEOS) ] || bash scripts/make-demo-videos.sh $(DEMO_VIDEOS)
	bash scripts/demo.sh $(BUILD) $(DEMO_VIDEOS)

demo-actions: setup $(NATIVE)/build.ninja $(WIN32)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service
	cmake --build $(WIN32) -j $(JOBS) --target launcher app_demo_actions app_start_recorder
	@[ -d $(DEMO_VIDEOS) ] || bash scripts/make-demo-videos.sh $(DEMO_VIDEOS)
	bash scripts/demo-actions.sh $(BUILD) $(DEMO_VIDEOS)

# The README pictures: the windows under Wine and the homepage in headless chromium, each run
# bounded in time (SCREENSHOT_SECONDS), and the diagram.
PICTURES := docs/pictures
SCREENSHOT_SECONDS ?= 600
screenshots: setup diagram $(NATIVE)/build.ninja $(WIN32)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service
	cmake --build $(WIN32) -j $(JOBS) --target launcher app_demo_driver launcher_demo_driver
	@[ -d $(DEMO_VIDEOS) ] || bash scripts/make-demo-videos.sh $(DEMO_VIDEOS)
	timeout $(SCREENSHOT_SECONDS) bash scripts/screenshots.sh $(BUILD) $(DEMO_VIDEOS) $(PICTURES)

diagram:
	mkdir -p $(PICTURES)
	dot -Tsvg docs/programs.dot -o $(PICTURES)/programs.svg
	dot -Tpng -Gdpi=96 docs/programs.dot | convert - +dither -colors 64 -strip $(PICTURES)/programs.png

# The soak's service imports the demo catalogue (clips with thumbnails of their own, some served
# cut or as garbage), whose keywords are the soak's search words.
DEMO_CATALOGUE ?= $(BUILD)/demo-catalogue
soak: setup $(NATIVE)/build.ninja $(WIN32)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service kvs-catalogue-import kvs-fault-proxy
	cmake --build $(WIN32) -j $(JOBS) --target launcher app_soak_driver app_start_recorder
	@[ -f $(DEMO_CATALOGUE)/catalogue.txt ] || bash scripts/make-demo-catalogue.sh $(DEMO_CATALOGUE)
	bash scripts/soak.sh $(BUILD) $(DEMO_CATALOGUE)

# The service listens where the build's application asks (KVS_SERVICE_HOST), on the fixture
# catalogue plus 2 000 growth clips (made once).
BENCH_CATALOGUE := $(BUILD)/bench-catalogue
BENCH_SERVICE = service/testing/kvs-service.sh run $(NATIVE)/service/kvs-service \
	  --catalogue $(BENCH_CATALOGUE) \
	  --port $$(sed -n 's/^KVS_SERVICE_HOST:STRING=.*://p' $(WIN32)/CMakeCache.txt) --
bench-wine: $(NATIVE)/build.ninja $(WIN32)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS) --target kvs-service kvs-catalogue-import
	cmake --build $(WIN32) -j $(JOBS) --target app_bench launcher_bench
	bash app/bench/make-growth-catalogue.sh service/fixtures/catalogue $(BENCH_CATALOGUE)
	tests/harness/with-display.sh $(BENCH_SERVICE) tests/harness/wine-run.sh $(WIN32)/app/app_bench.exe
	tests/harness/with-display.sh tests/harness/wine-run.sh $(WIN32)/launcher/launcher_bench.exe \
	  $(abspath $(WIN32))/bin/KorvaneVideoSearch.exe $(abspath $(WIN32))/bin/en/search.exe \
	  $(abspath $(WIN32))/bin/bench_bare.exe $(abspath $(WIN32))/bin/de/search.exe \
	  $(abspath $(WIN32))/launcher/build_de.patch

fuzz: setup
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKVS_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf $(NATIVE) $(WIN32) build/fuzz
