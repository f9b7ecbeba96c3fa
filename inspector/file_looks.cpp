#include "inspector/file_looks.h"

#include <algorithm>
#include <utility>

namespace launcher::inspector {

std::shared_ptr<const FileLooks::Findings> FileLooks::findings(const WideString& key) const {
    const MutexHeld held(shared_->mutex);
    const auto found = shared_->findings.find(key);
    return found == shared_->findings.end() ? nullptr : found->second;
}

std::shared_ptr<const FileLooks::Findings> FileLooks::keepFindings(
    const WideString& key, std::shared_ptr<const Findings> findings) {
    const MutexHeld held(shared_->mutex);
    auto& findings_ = shared_->findings;
    if (findings_.size() >= kMostLooks && findings_.count(key) == 0) findings_.clear();
    std::shared_ptr<const Findings>& kept = findings_[key];
    if (!kept) kept = std::move(findings);
    return kept;
}

FileLooks::Look& FileLooks::lookAt(const WideString& path) {
    auto& looks = shared_->looks;
    if (looks.size() >= kMostLooks && looks.count(path) == 0) {
        looks.clear();
        shared_->keptBytes = 0;
    }
    return looks[path];
}

void FileLooks::record(Recording& recording, const unsigned char* buffer, std::ptrdiff_t count) {
    if (recording.givenUp) return;
    if (count < 0) {
        recording.givenUp = true;
        return;
    }
    if (count == 0) {
        recording.givenUp = true;  // kept once, whatever is read after the end
        const MutexHeld held(shared_->mutex);
        if (shared_->keptBytes + recording.bytes.size() > kLargestKeptTotal) return;
        Look& look = lookAt(recording.path);
        if (look.bytes) return;
        shared_->keptBytes += recording.bytes.size();
        look.bytes = std::make_shared<const std::string>(std::move(recording.bytes));
        return;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    if (recording.bytes.size() + size > kLargestKeptFile) {
        recording.givenUp = true;
        recording.bytes = std::string();
        return;
    }
    recording.bytes.append(reinterpret_cast<const char*>(buffer), size);
}

FileHandle FileLooks::Seen::openFileForReading(const WideString& path, FileOpenError& error) {
    const FileHandle file = looks_.files_.openFileForReading(path, error);
    const MutexHeld held(looks_.shared_->mutex);
    Look& look = looks_.lookAt(path);
    if (file == FileHandle::none) {
        look.failed = error;
        look.bytes.reset();
        return file;
    }
    look.failed.reset();
    open_[file] = Recording{path, {}, false};
    return file;
}

std::ptrdiff_t FileLooks::Seen::readFile(FileHandle file, unsigned char* buffer,
                                         std::size_t capacity) {
    const std::ptrdiff_t count = looks_.files_.readFile(file, buffer, capacity);
    const auto found = open_.find(file);
    if (found != open_.end()) looks_.record(found->second, buffer, count);
    return count;
}

void FileLooks::Seen::closeFile(FileHandle file) {
    open_.erase(file);
    looks_.files_.closeFile(file);
}

FileHandle FileLooks::Cached::openFileForReading(const WideString& path, FileOpenError& error) {
    Open open;
    bool known = false;
    {
        const MutexHeld held(looks_.shared_->mutex);
        const auto found = looks_.shared_->looks.find(path);
        if (found != looks_.shared_->looks.end() && found->second.failed) {
            error = *found->second.failed;
            return FileHandle::none;
        }
        known = found != looks_.shared_->looks.end();
        if (known) open.bytes = found->second.bytes;
    }
    if (!known) {
        open.file = looks_.files_.openFileForReading(path, error);
        const MutexHeld held(looks_.shared_->mutex);
        Look& look = looks_.lookAt(path);
        if (open.file == FileHandle::none) {
            look.failed = error;
            return FileHandle::none;
        }
    }
    error = {};
    open.recording.path = path;
    open_[++last_] = std::move(open);
    return static_cast<FileHandle>(last_);
}

std::ptrdiff_t FileLooks::Cached::readFile(FileHandle file, unsigned char* buffer,
                                           std::size_t capacity) {
    const auto found = open_.find(static_cast<std::uintptr_t>(file));
    if (found == open_.end()) return -1;
    Open& open = found->second;
    if (open.bytes != nullptr) {
        const std::size_t count = std::min(capacity, open.bytes->size() - open.at);
        std::copy_n(open.bytes->data() + open.at, count, buffer);
        open.at += count;
        return static_cast<std::ptrdiff_t>(count);
    }
    if (open.file == FileHandle::none) {
        // Known to open, not yet opened here.
        FileOpenError error;
        open.file = looks_.files_.openFileForReading(open.recording.path, error);
        if (open.file == FileHandle::none) return -1;
    }
    const std::ptrdiff_t count = looks_.files_.readFile(open.file, buffer, capacity);
    looks_.record(open.recording, buffer, count);
    return count;
}

void FileLooks::Cached::closeFile(FileHandle file) {
    const auto found = open_.find(static_cast<std::uintptr_t>(file));
    if (found == open_.end()) return;
    if (found->second.file != FileHandle::none) looks_.files_.closeFile(found->second.file);
    open_.erase(found);
}

}  // namespace launcher::inspector
