// What one inspection has seen of the files it read, so that its own checks
// read a file once. The dry run reads through seen(): every call goes to the
// files unchanged, as the launcher would make it, and what it shows is kept
// (a file that did not open, with why; one that opened; the bytes of one read
// to its end). The inspector's own checks read through cached(), which
// answers from what is kept and goes to the files only for what is not.
// Bytes are kept only of small files, and what is kept is bounded whatever
// the number of files: past kMostLooks files it is all let go and begun
// afresh (launchers that share files lie side by side in a medium). One cache
// lasts one run of kvinspect, over one launcher or a whole medium, and serves
// the threads that inspect a medium's launchers at once: each launcher reads
// through readers of its own, and what they share is held under one lock,
// taken to look a file up and to keep it, never while it is read.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inspector/package_warnings.h"
#include "platform/file_reader.h"
#include "platform/threads.h"

namespace launcher::inspector {

class FileLooks {
public:
    explicit FileLooks(FileReader& files)
        : seen_(*this), cached_(*this), files_(files), shared_(std::make_shared<Shared>()) {}
    // Readers of its own over what `medium` keeps: one for each launcher of
    // a medium, so that threads share the looks and the findings, and each
    // keeps its open files to itself.
    explicit FileLooks(const FileLooks& medium, FileReader& files)
        : seen_(*this), cached_(*this), files_(files), shared_(medium.shared_) {}
    FileLooks(const FileLooks&) = delete;
    FileLooks& operator=(const FileLooks&) = delete;

    FileReader& seen() { return seen_; }
    FileReader& cached() { return cached_; }

    // What the inspector found in one file it read whole (FileWarnings),
    // kept once for every launcher that reads the file; `key` names the
    // file and what it was read for.
    struct Findings {
        std::vector<Warning> warnings;
        std::map<WarningKind, std::size_t> pastLimit;
        std::vector<HiddenTag> hidden;
    };
    std::shared_ptr<const Findings> findings(const WideString& key) const;
    // Kept under `key`, unless another thread kept the same findings there
    // first: what is kept is returned, so that the rows share one copy.
    std::shared_ptr<const Findings> keepFindings(const WideString& key,
                                                 std::shared_ptr<const Findings> findings);

    static constexpr std::size_t kLargestKeptFile = 64 * 1024;
    static constexpr std::size_t kLargestKeptTotal = std::size_t{16} << 20;
    static constexpr std::size_t kMostLooks = 4096;

private:
    struct Look {
        std::optional<FileOpenError> failed;       // the open's error, when it did not open
        std::shared_ptr<const std::string> bytes;  // the whole file, when kept
    };

    // The bytes read through one handle so far; given up once past the bound.
    struct Recording {
        WideString path;
        std::string bytes;
        bool givenUp = false;
    };

    // What both readers share: the looks they keep, and folders asked of
    // the files themselves, whose answer is not kept.
    class Reader : public FileReader {
    public:
        explicit Reader(FileLooks& looks) : looks_(looks) {}
        bool isFolder(const WideString& path) override { return looks_.files_.isFolder(path); }

    protected:
        FileLooks& looks_;
    };

    class Seen final : public Reader {
    public:
        using Reader::Reader;
        FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
        std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer,
                                std::size_t capacity) override;
        void closeFile(FileHandle file) override;

    private:
        std::map<FileHandle, Recording> open_;
    };

    class Cached final : public Reader {
    public:
        using Reader::Reader;
        FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
        std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer,
                                std::size_t capacity) override;
        void closeFile(FileHandle file) override;

    private:
        // A kept file read from memory; else the file itself, opened at the
        // first read when only its opening is known.
        struct Open {
            std::shared_ptr<const std::string> bytes;
            std::size_t at = 0;
            FileHandle file = FileHandle::none;
            Recording recording;
        };
        std::map<std::uintptr_t, Open> open_;
        std::uintptr_t last_ = 0;
    };

    // What `count` bytes read into `buffer` add to `recording`; at the end
    // (count 0) the whole file is kept. `recording` is the reading thread's
    // own.
    void record(Recording& recording, const unsigned char* buffer, std::ptrdiff_t count);
    // The look at `path`, made when there is none; with the shared mutex held.
    Look& lookAt(const WideString& path);

    // What the launchers of a medium share, under its mutex.
    struct Shared {
        Mutex mutex;
        std::unordered_map<WideString, Look> looks;
        std::size_t keptBytes = 0;
        std::unordered_map<WideString, std::shared_ptr<const Findings>> findings;
    };

    Seen seen_;
    Cached cached_;
    FileReader& files_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace launcher::inspector
