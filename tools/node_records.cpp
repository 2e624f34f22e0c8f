#include "tools/node_records.h"

#include <optional>
#include <string_view>

namespace {

template <class Record>
std::string fileBytes(const Record& record, const NodeRecordFile& file) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof(Record)) + file.tail;
}

}  // namespace

std::string lockNodeRecordFile(NodeRecordFile& file, LockWaiting& waiting) {
    std::optional<FileFailure> failure = file.lock.acquire(file.path, waiting);
    return failure ? failure->text : std::string();
}

std::string writeNodeRecords(NodeRecordFiles& files, const NodeRecords& records,
                             LockWaiting& waiting) {
    for (NodeRecordFile* file : {&files.config, &files.drop}) {
        if (!file->lock.held()) {
            if (std::string error = lockNodeRecordFile(*file, waiting); !error.empty()) {
                return error;
            }
        }
    }
    FileReplacer replacer;
    std::optional<FileFailure> failure =
        replacer.stage(files.config.lock, fileBytes(records.config, files.config));
    if (!failure) {
        failure = replacer.stage(files.drop.lock, fileBytes(records.drop, files.drop));
    }
    if (!failure) {
        failure = replacer.commit();
    }
    return failure ? failure->text : std::string();
}
