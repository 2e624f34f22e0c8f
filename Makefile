# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all demo demo-remote test tsan lint stress bench fuzz clean

all:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DKZD_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)

# Builds the door, makes a demo BBS folder with one local node and starts the
# door on it in this terminal.
demo: all
	tools/make_demo_bbs.sh $(BUILD)/release $(BUILD)/demo
	cd $(BUILD)/demo/door && \
	    DOOR_DRIVE_C=$(abspath $(BUILD)/demo) SYSTEM='C:\BBS' DOOR_CONSOLE=tty \
	    $(abspath $(BUILD)/release/app/kzd-dezi) 1

# The same demo node for a caller who calls in: the door waits on a loopback
# telnet port (PORT) for one caller. This terminal keeps the command to run;
# the sysop's screen is on a console socket, for kzd-dezi-console.
PORT ?= 2323
demo-remote: all
	tools/make_demo_bbs.sh $(BUILD)/release $(BUILD)/demo remote
	@echo
	@echo "The door waits for its caller. In another terminal, call it with:"
	@echo
	@echo "    telnet 127.0.0.1 $(PORT)"
	@echo
	@echo "(To watch as the sysop: $(BUILD)/release/tools/kzd-dezi-console $(BUILD)/demo/node1.console)"
	@cd $(BUILD)/demo/door && \
	    DOOR_DRIVE_C=$(abspath $(BUILD)/demo) SYSTEM='C:\BBS' DOOR_CONSOLE=socket:../node1.console \
	    DOOR_COM1=listen:127.0.0.1:$(PORT),telnet,utf8=auto \
	    $(abspath $(BUILD)/release/app/kzd-dezi) 1

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer. A
# compiler warning fails the build.
test:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DKZD_SANITIZE=address,undefined \
	    -DKZD_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

# Every test again, built with ThreadSanitizer: the door runs a device
# thread beside its main line, and the end-to-end tests run the door itself.
tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DKZD_SANITIZE=thread -DKZD_WERROR=ON \
	    $(CMAKE_FLAGS)
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS)

# The lint gate: clang-tidy's checks (.clang-tidy) over every source file of
# a build with the tests, the fuzz targets and the benchmarks, and the layout
# .clang-format gives, on every source file. The build is only configured:
# clang-tidy reads its compile_commands.json.
SOURCES = $(shell find app bench common doorkit fuzz net platform serial tests tools -type f \
    \( -name '*.cpp' -o -name '*.h' \))
lint:
	cmake -S . -B $(BUILD)/lint -DCMAKE_BUILD_TYPE=Debug -DKZD_BUILD_BENCH=ON $(CMAKE_FLAGS)
	run-clang-tidy -p $(BUILD)/lint -j $(JOBS) -quiet
	@echo "clang-format --dry-run --Werror on every source file"
	@clang-format --dry-run --Werror $(SOURCES)

# The whole suite STRESS_RUNS times on a fresh clone of the checked out
# commit, every second run with every core busy; lists each test that failed
# even once, with its runs (see tests/stress.sh).
STRESS_RUNS ?= 20
stress:
	tests/stress.sh $(CURDIR) $(STRESS_RUNS) $(JOBS)

bench:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DKZD_BUILD_TESTS=OFF -DKZD_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/bench/startup_bench
	$(BUILD)/bench/bench/serial_bench
	$(BUILD)/bench/bench/idle_bench
	$(BUILD)/bench/bench/terminal_bench
	$(BUILD)/bench/bench/wall_bench
	$(BUILD)/bench/bench/lock_bench
	$(BUILD)/bench/bench/console_bench
	$(BUILD)/bench/bench/flood_bench
	$(BUILD)/bench/bench/hangup_bench
	$(BUILD)/bench/bench/utf8_probe_bench
	$(BUILD)/bench/bench/key_echo_bench

# The fuzzers, built with clang and libFuzzer (every library instrumented too),
# each run for FUZZ_TIME seconds, FUZZ_JOBS at once, on a copy of its seed
# corpus under $(BUILD)/fuzz/corpus (see fuzz/run_fuzzers.sh). A fuzzer that
# finds a fault leaves its input in $(BUILD)/fuzz/findings and fails the run.
FUZZ_TIME ?= 20
FUZZ_JOBS ?= $(JOBS)
fuzz:
	CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKZD_BUILD_TESTS=OFF -DKZD_BUILD_FUZZ=ON -DKZD_SANITIZE=address,undefined \
	    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers
	fuzz/run_fuzzers.sh $(BUILD)/fuzz $(FUZZ_TIME) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
