// The inspector's command line and its run, shared by the Linux and Windows
// programs; each supplies the few things that differ through InspectorHost.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace_output.h"
#include "platform/windows_interface.h"

namespace launcher::inspector {

struct InspectorOptions {
    std::optional<WideString> launcher;     // --launcher
    std::optional<WideString> directory;    // --dir
    std::optional<WideString> commandLine;  // --command-line
    std::optional<WideString> media;        // --media
    std::optional<WideString> pattern;      // --pattern
    std::optional<WideString> sarif;        // --sarif: the file for the SARIF log
    std::optional<WideString> html;         // --html: the page's file
    std::optional<std::size_t> jobs;        // --jobs: launchers inspected at a time
    bool json = false;
    bool quiet = false;  // only the verdict
    bool strict = false;
    bool help = false;
    bool version = false;
    bool traceCheck = false;            // --trace-check
    bool listDiagnostics = false;       // --list-diagnostics
    std::vector<WideString> arguments;  // the launcher's argv[1..]
};

// Parses the inspector's own arguments (without its program name). The
// inspector's options come first; the launcher's arguments start at the first
// argument that does not begin with "--" and is not "-h" or "-q", or after "--". Nothing, with
// `error` set, when they are wrong.
std::optional<InspectorOptions> parseInspectorOptions(const std::vector<WideString>& arguments,
                                                      std::string& error);

std::string usageText();

// The launcher among the file names of its directory: the only one ending in
// ".exe" (in any letter case) that is not `inspectorName`, the inspector's own
// file name, nor another of its programs (compared ignoring the case of A to Z). `candidates` lists
// every such name when there is not exactly one.
struct LauncherSearch {
    std::optional<WideString> name;
    std::vector<WideString> candidates;
};
LauncherSearch findLauncher(const std::vector<WideString>& fileNames,
                            const WideString& inspectorName);

class InspectorHost {
public:
    virtual ~InspectorHost() = default;

    // The inspector's own full path.
    virtual WideString ownPath() = 0;
    virtual bool isSeparator(char16_t c) const = 0;
    // `given` made absolute, without a trailing separator; nothing when it is
    // not a directory.
    virtual std::optional<WideString> absoluteDirectory(const WideString& given) = 0;
    // The names of the regular files in `directory`; nothing when it cannot be
    // listed.
    virtual std::optional<std::vector<WideString>> fileNames(const WideString& directory) = 0;
    // The names of the folders in `directory` ("." and ".." left out).
    virtual std::optional<std::vector<WideString>> folderNames(const WideString& directory) = 0;
    // Why the last of those two calls that gave nothing could not list its
    // directory, as the system says it ("Permission denied"); empty when it
    // does not say.
    virtual std::string listingFailure() const { return {}; }
    // This platform's files, and its COM and registry (none where it has
    // neither).
    virtual FileReader& files() = 0;
    virtual WindowsInterface* system() = 0;
    // How many of a medium's launchers are inspected at a time without
    // --jobs. Past 1, files() and system() serve that many threads at once
    // (--jobs asks the same of them).
    virtual std::size_t mediaJobs() { return 1; }
    virtual void writeOut(const std::string& utf8) = 0;
    virtual void writeError(const std::string& utf8) = 0;
    // Writes `bytes` to the file `path`, relative to the current directory,
    // made or replaced; false, with why in `why`, when it cannot.
    virtual bool writeFile(const WideString& path, const std::string& bytes, std::string& why);
    // The environment variable `name`; nothing when it is not set.
    virtual std::optional<WideString> environmentValue(const char16_t* /*name*/) {
        return std::nullopt;
    }
    // The columns of the terminal that standard output writes to: nothing
    // when it writes to a file or a pipe; 0 when the terminal does not say.
    virtual std::optional<std::size_t> outputTerminalColumns() { return std::nullopt; }
    // Opens a log file as the launcher's trace opens it (Windows); nothing
    // where that cannot be done.
    virtual std::optional<TraceLogProbe> probeTraceLog(const WideString& /*path*/) {
        return std::nullopt;
    }
};

// The whole program; its exit status is one of InspectorStatus (report.h).
int runInspector(const std::vector<WideString>& arguments, InspectorHost& host);

// Runs `run`, the whole program, and gives its status; a failure thrown out
// of it (memory running out, or anything else unexpected) ends with the
// error status, kStatusUsage, and one sentence through `writeError`, never
// with a status that reads as a verdict.
int guardedRun(const std::function<int()>& run,
               const std::function<void(const std::string&)>& writeError);

}  // namespace launcher::inspector
