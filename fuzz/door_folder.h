// The wall door opens its files by name in the current folder. A fuzz
// target makes its own folder current only while an input runs, so that the
// fuzzer's relative paths (the corpus, the crash files) keep their meaning.
#pragma once

#include <filesystem>

#include "tests/support/temp_dir.h"

class InDoorFolder {
public:
    explicit InDoorFolder(const TempDir& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path());
    }
    ~InDoorFolder() { std::filesystem::current_path(previous_); }
    InDoorFolder(const InDoorFolder&) = delete;
    InDoorFolder& operator=(const InDoorFolder&) = delete;

private:
    std::filesystem::path previous_;
};
