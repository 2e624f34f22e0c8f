# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all demo test tsan bench fuzz clean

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

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DKZD_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

# The threaded tests (label "tsan"), built with ThreadSanitizer.
tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DKZD_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) -L tsan

bench:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DKZD_BUILD_TESTS=OFF -DKZD_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(BUILD)/bench/bench/startup_bench
	$(BUILD)/bench/bench/serial_bench
	$(BUILD)/bench/bench/idle_bench
	$(BUILD)/bench/bench/terminal_bench
	$(BUILD)/bench/bench/wall_bench
	$(BUILD)/bench/bench/console_bench
	$(BUILD)/bench/bench/flood_bench

# The fuzzers, built with clang and libFuzzer (every library instrumented too),
# each run for FUZZ_TIME seconds on a copy of its seed corpus under
# $(BUILD)/fuzz/corpus; a crash is left there as crash-<target>-*.
FUZZ_TIME ?= 20
FUZZ_TARGETS = key_decoder telnet_filter utf8_wire wire_setting parse_number text_file bbs_records drop_file
fuzz:
	CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKZD_BUILD_TESTS=OFF -DKZD_BUILD_FUZZ=ON -DKZD_SANITIZE=address,undefined \
	    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers
	set -e; cd $(BUILD)/fuzz; for t in $(FUZZ_TARGETS); do \
	    mkdir -p corpus/$$t; cp $(CURDIR)/fuzz/corpus/$$t/* corpus/$$t/; \
	    fuzz/$${t}_fuzzer -max_total_time=$(FUZZ_TIME) -artifact_prefix=crash-$$t- corpus/$$t; \
	done

clean:
	rm -rf $(BUILD)
