// kvselftest.exe: proves the launcher on the Windows it runs on. It lays out
// every scenario of the scenario table (e2e/scenarios.json, built in as a
// resource) in a fresh folder, starts the launcher on it with the scenario's
// raw command line, and holds the full exit code, what the recording
// installer wrote about its start and what the stand-in launch service was
// asked against the table. Everything it changes on the machine (its own
// folder, made new in the work folder; the service's class registration; a
// drive letter) is written to the journal in its folder before it is made
// (or, for a file, as soon as it is) and removed after, also after Ctrl+C;
// a run that was killed is cleaned up by the next one. It removes only what
// it made: each file and folder by its identity (volume and file ID), each
// registration by the run's token in it, and never a folder that holds
// anything it did not put there.
#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/trace_lines.h"
#include "platform/windows/console_output.h"
#include "platform/windows/launch_service_interface.h"
#include "platform/windows/real_windows_interface.h"
#include "platform/windows/resolve.h"
#include "platform/windows/trace_file.h"
#include "resources/launcher_version.h"

extern "C" {
// The MinGW-w64 runtime looks at this variable before wmain; zero stops it from expanding * and ?
// in the arguments, so argv arrives as it was typed.
int _dowildcard = 0;
}

namespace {

using Json = nlohmann::json;

constexpr int kTableResource = 100;
constexpr DWORD kLaunchMilliseconds = 60000;
constexpr DWORD kServerMilliseconds = 30000;
const wchar_t kMarkerName[] = L"kvselftest-run.txt";
// The start of a SKIP reason for a scenario that only the project's own
// tests under Wine stage; the scenario table says why.
const char kStagedUnderWine[] =
    "not a check of this Windows: the project's own tests stage it under Wine, and nothing "
    "here is missing for it: ";
// Expected beside this program, as is the service below; run() refuses to start when either is
// missing, and each scenario works on its own copies.
const wchar_t kInstallerName[] = L"recording_installer.exe";
const wchar_t kServiceName[] = L"fake_launch_service.exe";
// With braces, the form that key names under CLSID and Interface need.
const std::wstring kClassId = launcher::bracedId(launcher::kLaunchServiceClassText);
const std::wstring kInterfaceId = launcher::bracedId(launcher::kProcessLaunchServiceText);
// Used both as the key under TypeLib and as the value of the interface's TypeLib key; the
// marshaller finds the library through that pair, so both must come from this one constant.
const wchar_t kLibraryId[] = L"{CD875282-2BFE-4380-B8D3-3732E735D2A1}";
// The system's marshaller for interfaces described by a type library.
const wchar_t kTypeLibraryMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

// --- text ----------------------------------------------------------------

std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so the empty text is answered here.
    if (utf8.empty()) return {};
    // The first call measures, the second converts. Because the length is passed explicitly, no
    // terminator is counted: the two bytes C3 BC give a size of 1.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(const std::wstring& text) {
    // As in widen(), a zero length would make the conversion fail.
    if (text.empty()) return {};
    // For CP_UTF8 the default-character arguments must both be null, or the call is refused.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

void say(const std::string& line) {
    launcher::writeStandardStream(launcher::StandardStream::output, line + "\n");
}

void complain(const std::string& line) {
    launcher::writeStandardStream(launcher::StandardStream::error, "kvselftest: " + line + "\n");
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string hex(std::uint32_t value) {
    // Pads to eight digits, so 5 becomes 0x00000005: ten characters and a terminator, which fit
    // into 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// The table writes relative paths with forward slashes. They must be turned before extended() adds
// its prefix, because Windows does not translate "/" in a path that starts with "\\?\".
std::wstring backslashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring fileNameOf(const std::wstring& path) {
    // Takes both separators, unlike folderOf(), which expects a path that already has backslashes.
    // A path without any is its own file name.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring folderOf(const std::wstring& path) {
    // "C:\a" gives "C:", without the backslash, and a bare name gives an empty string;
    // makeFolders() treats both as nothing to create.
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    // Compares by code unit and upper-case table, independent of the user's language, which suits
    // file names better than a linguistic comparison.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string lastErrorText(DWORD error) { return "error " + std::to_string(error); }

// --- files -----------------------------------------------------------------

std::wstring ownPath() {
    // 32768 units hold the longest path Windows can name. The call returns the length without the
    // terminator, and 0 on failure, which leaves the string empty.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), 32768));
    return path;
}

// The run's own file operations take every path in the "\\?\" form: the
// scenarios lay out files past 260 characters (CreateDirectoryW takes
// plain paths of 248 at most), which the launcher must not open but the
// layout must write. The paths here are full and hold no "." or "..".
std::wstring extended(const std::wstring& path) {
    // This test has to come first, since a path that already has the prefix also starts with two
    // backslashes. "C:\a" becomes "\\?\C:\a", and "\\server\share\a" becomes
    // "\\?\UNC\server\share\a".
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// A drive ("C:", "C:\") or a share ("\\server\share"), which is never made.
bool isRoot(const std::wstring& path) {
    if (path.size() <= 3) return true;
    if (path.rfind(L"\\\\", 0) != 0) return false;
    // Counts the backslashes after the leading two: "\\server\share" has one and is a root,
    // "\\server\share\a" has two and is a folder that can be made.
    return std::count(path.begin() + 2, path.end(), L'\\') <= 1;
}

bool exists(const std::wstring& path) {
    // True for files and folders alike. A path whose attributes cannot be read for another reason
    // than absence also counts as not there.
    return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file outside the run's folders that the user named (the JUnit report).
bool writeOutputFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    return CloseHandle(file) && whole;
}

std::optional<std::string> readBytes(const std::wstring& path) {
    // Sharing for writing lets this open a log that another process still holds open to write,
    // which happens while calls.jsonl is polled. No value means the file could not be opened; an
    // empty file gives an empty string.
    const HANDLE file =
        CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        content.append(buffer, count);
    CloseHandle(file);
    return content;
}

// Splits at newlines and drops empty lines; a last line without a newline still counts. "a\n\nb"
// gives "a" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// --- what this run made, by identity --------------------------------------

// A file or folder as the file system names it: its volume's serial number
// and its file ID. A path can come to name something else; this cannot.
struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const Identity& other) const {
        return volume == other.volume && high == other.high && low == other.low;
    }
};

std::string identityText(const Identity& identity) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%08lX-%08lX-%08lX", static_cast<unsigned long>(identity.volume),
        static_cast<unsigned long>(identity.high), static_cast<unsigned long>(identity.low));
    return text;
}

// "VVVVVVVV-HHHHHHHH-LLLLLLLL", as identityText writes it.
std::optional<Identity> identityFromText(const std::string& text) {
    if (text.size() != 26 || text[8] != '-' || text[17] != '-') return std::nullopt;
    DWORD parts[3] = {};
    for (int part = 0; part < 3; ++part)
        for (std::size_t i = part * 9u; i < part * 9u + 8; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            parts[part] = parts[part] << 4 | static_cast<DWORD>(digit);
        }
    return Identity{parts[0], parts[1], parts[2]};
}

// An open handle, closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    ~Handle() { close(); }
    void close() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Opens the file or folder at `path` itself: a link or junction there is
// opened as what it is, not followed.
Handle openItself(const std::wstring& path, DWORD access, DWORD share) {
    return Handle(CreateFileW(extended(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

struct Facts {
    Identity identity;
    bool folder = false;
    bool link = false;  // a reparse point
};

std::optional<Facts> factsOf(const Handle& handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information))
        return std::nullopt;
    Facts facts;
    facts.identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
    facts.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return facts;
}

bool startsWithFolder(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           sameIgnoringCase(path.substr(0, folder.size()), folder);
}

// Which programs hold a file open, as the restart manager knows them:
// "name (process N)", or nothing where it cannot tell.
std::string holdersOf(const std::wstring& path) {
    decltype(&::RmStartSession) startSession = nullptr;
    decltype(&::RmRegisterResources) registerResources = nullptr;
    decltype(&::RmGetList) getList = nullptr;
    decltype(&::RmEndSession) endSession = nullptr;
    const HMODULE module = launcher::systemLibrary(L"rstrtmgr.dll");
    if (!launcher::resolve(module, "RmStartSession", startSession) ||
        !launcher::resolve(module, "RmRegisterResources", registerResources) ||
        !launcher::resolve(module, "RmGetList", getList) ||
        !launcher::resolve(module, "RmEndSession", endSession))
        return {};
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (startSession(&session, 0, key) != ERROR_SUCCESS) return {};
    std::string holders;
    LPCWSTR files[] = {path.c_str()};
    RM_PROCESS_INFO found[8];
    UINT needed = 0, count = 8;
    DWORD reasons = 0;
    if (registerResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        getList(session, &needed, &count, found, &reasons) == ERROR_SUCCESS)
        for (UINT i = 0; i < count; ++i)
            holders += (holders.empty() ? "" : ", ") + narrow(found[i].strAppName) + " (process " +
                       std::to_string(found[i].Process.dwProcessId) + ")";
    endSession(session);
    return holders;
}

// The run's own record of everything it made, in the order it made it,
// kept in memory and written line by line to the journal in its folder (so
// that the next run can finish the removal of a run that was killed).
class Journal {
public:
    // Made new (never an existing file taken over) and held open for the run.
    bool create(const std::wstring& path) {
        file_ = Handle(CreateFileW(extended(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        path_ = path;
        return file_.valid();
    }
    const std::wstring& path() const { return path_; }
    const Handle& handle() const { return file_; }
    bool open() const { return file_.valid(); }
    void close() { file_.close(); }

    bool write(const std::string& line) {
        if (!file_.valid()) return false;
        const std::string text = line + "\n";
        DWORD written = 0;
        return WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr) &&
               written == text.size();
    }
    // "+" for what is about to be made or was made, "-" for what was removed.
    bool add(const std::string& line) { return write("+" + line); }
    bool remove(const std::string& line) { return write("-" + line); }

private:
    Handle file_;
    std::wstring path_;
};

Journal journal;

// The journal's lines after its first: what was added and not removed, in
// their order.
std::vector<std::string> standingLines(const std::vector<std::string>& lines) {
    std::vector<std::string> standing;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        if (line[0] == '+') {
            standing.push_back(line.substr(1));
        } else if (line[0] == '-') {
            const auto found = std::find(standing.begin(), standing.end(), line.substr(1));
            if (found != standing.end()) standing.erase(found);
        }
    }
    return standing;
}

class Ledger {
public:
    struct Entry {
        bool folder = false;
        std::wstring path;
        Identity identity;
        bool stays = false;  // its removal was given up, and said why
    };

    // Everything the ledger removes lies in `root`, which it made.
    void setRoot(const std::wstring& root) { root_ = root; }
    const std::wstring& root() const { return root_; }
    bool empty() const { return entries_.empty(); }

    // A new folder, made here and now (an existing one is never taken over).
    bool makeFolder(const std::wstring& path, SECURITY_ATTRIBUTES* security = nullptr) {
        if (!CreateDirectoryW(extended(path).c_str(), security)) return false;
        return record(path, true);
    }

    // The folders down to `path` that are missing, made new. Those that
    // exist already must be this run's own (or lie above the run's folder).
    bool makeFolders(const std::wstring& path) {
        if (path.empty() || isRoot(path)) return true;
        if (!startsWithFolder(path, root_) && !sameIgnoringCase(path, root_)) return false;
        if (find(path) != nullptr) return owns(path);
        if (!makeFolders(folderOf(path))) return false;
        return makeFolder(path);
    }

    // A new file with these bytes, in a folder of this run's.
    bool writeFile(const std::wstring& path, const std::string& bytes) {
        if (!makeFolders(folderOf(path))) return false;
        Handle file(CreateFileW(extended(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        DWORD written = 0;
        const bool whole =
            bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                        &written, nullptr) &&
                              written == bytes.size());
        return recordOpen(path, file, false) && whole;
    }

    // A copy of the data of `from` (its streams, such as the mark of where
    // a download came from, stay behind), as a new file of this run's.
    bool copyFile(const std::wstring& from, const std::wstring& to) {
        Handle source(CreateFileW(extended(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!source.valid() || !makeFolders(folderOf(to))) return false;
        Handle copy(CreateFileW(extended(to).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy.valid()) return false;
        const bool recorded = recordOpen(to, copy, false);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD count = 0;
            if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                          nullptr))
                return false;
            if (count == 0) break;
            DWORD written = 0;
            if (!WriteFile(copy.get(), buffer.data(), count, &written, nullptr) || written != count)
                return false;
        }
        return recorded;
    }

    // A file that a program this run started made in one of its folders,
    // taken into the ledger once that program has ended. False when there
    // is none, or something else than a plain file is there.
    bool claim(const std::wstring& path) {
        if (find(path) != nullptr) return true;
        if (find(folderOf(path)) == nullptr) return false;
        const Handle file = openItself(path, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        const auto facts = factsOf(file);
        if (!facts || facts->folder || facts->link) return false;
        return recordOpen(path, file, false);
    }

    // Whether `path` is still what this run made there.
    bool owns(const std::wstring& path) const {
        const Entry* entry = find(path);
        if (entry == nullptr) return false;
        const Handle handle = openItself(path, FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        const auto facts = factsOf(handle);
        return facts && !facts->link && facts->folder == entry->folder &&
               facts->identity == entry->identity;
    }

    // An entry from an earlier run's journal; only entries in its root count.
    void adopt(const Entry& entry) {
        if (sameIgnoringCase(entry.path, root_) || startsWithFolder(entry.path, root_))
            entries_.push_back(entry);
    }

    bool contains(const std::wstring& path) const { return find(path) != nullptr; }

    // Writes every entry to the journal, for those made before it was open.
    void writeJournal() const {
        for (const Entry& entry : entries_) journal.add(lineOf(entry));
    }

    // The journal's line of an entry: "folder|file <identity> <path>".
    static std::string lineOf(const Entry& entry) {
        return std::string(entry.folder ? "folder " : "file ") + identityText(entry.identity) +
               " " + narrow(entry.path);
    }

    static std::optional<Entry> entryOf(const std::string& line) {
        const bool folder = line.rfind("folder ", 0) == 0;
        if (!folder && line.rfind("file ", 0) != 0) return std::nullopt;
        const std::size_t start = folder ? 7 : 5;
        const auto identity = identityFromText(line.substr(start, 26));
        if (!identity || line.size() < start + 28 || line[start + 26] != ' ') return std::nullopt;
        return Entry{folder, widen(line.substr(start + 27)), *identity};
    }

    // Takes an open file of this run's (the journal) into the ledger.
    bool recordHandle(const std::wstring& path, const Handle& handle) {
        return recordOpen(path, handle, false);
    }

    // Removes the entries at and below `top`, newest first, each only while
    // it is what the ledger holds; a folder only when it is empty. Retries
    // a removal that something still holds, with back-off, until
    // `milliseconds` have passed. Returns one sentence per thing that stays.
    std::vector<std::string> removeFrom(const std::wstring& top, DWORD milliseconds) {
        std::vector<std::string> problems;
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        for (std::size_t i = entries_.size(); i-- > 0;) {
            const Entry entry = entries_[i];
            if (entry.stays ||
                (!sameIgnoringCase(entry.path, top) && !startsWithFolder(entry.path, top)))
                continue;
            DWORD wait = 20;
            for (;;) {
                const Removal removal = removeOne(entry);
                if (removal.kind == Removal::gone) {
                    removed_.push_back(entry.path);
                    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
                if (removal.kind == Removal::held && GetTickCount64() < deadline) {
                    Sleep(wait);
                    wait = std::min<DWORD>(wait * 2, 500);
                    continue;
                }
                std::string why = removal.why;
                // Who holds a file is worth the restart manager's time only once.
                if (removal.kind == Removal::held && !entry.folder) {
                    const std::string holders = holdersOf(entry.path);
                    if (!holders.empty()) why += ", by " + holders;
                }
                if (!why.empty()) problems.push_back(why);
                entries_[i].stays = true;
                break;
            }
        }
        return problems;
    }

    // The ledger's folders at and below `top`.
    std::vector<std::wstring> foldersFrom(const std::wstring& top) const {
        std::vector<std::wstring> folders;
        for (const Entry& entry : entries_)
            if (entry.folder &&
                (sameIgnoringCase(entry.path, top) || startsWithFolder(entry.path, top)))
                folders.push_back(entry.path);
        return folders;
    }

    // The outermost things of the ledger that are still there.
    std::vector<std::wstring> standing() const {
        std::vector<std::wstring> paths;
        for (const Entry& entry : entries_)
            if (find(folderOf(entry.path)) == nullptr) paths.push_back(entry.path);
        return paths;
    }

private:
    struct Removal {
        enum Kind { gone, held, stays } kind = gone;
        std::string why;
    };

    const Entry* find(const std::wstring& path) const {
        for (const Entry& entry : entries_)
            if (sameIgnoringCase(entry.path, path)) return &entry;
        return nullptr;
    }

    bool record(const std::wstring& path, bool folder) {
        const Handle handle = openItself(path, FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        return recordOpen(path, handle, folder);
    }

    bool recordOpen(const std::wstring& path, const Handle& handle, bool folder) {
        const auto facts = factsOf(handle);
        if (!facts || facts->folder != folder || facts->link) return false;
        entries_.push_back({folder, path, facts->identity});
        journal.add(lineOf(entries_.back()));
        return true;
    }

    enum class Chain { held, busy, foreign };

    // The folders from the root down to the entry's, each opened, checked
    // against the ledger and held open without delete sharing: none of them
    // can be renamed or replaced while the entry is removed.
    Chain holdChain(const std::wstring& path, std::vector<Handle>& held) const {
        if (sameIgnoringCase(path, root_)) return Chain::held;
        if (!startsWithFolder(path, root_)) return Chain::foreign;
        std::vector<std::wstring> chain;
        for (std::wstring folder = folderOf(path); !sameIgnoringCase(folder, root_);
             folder = folderOf(folder))
            chain.push_back(folder);
        chain.push_back(root_);
        for (std::size_t i = chain.size(); i-- > 0;) {
            const Entry* entry = find(chain[i]);
            if (entry == nullptr) return Chain::foreign;
            Handle folder =
                openItself(chain[i], FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (!folder.valid() && GetLastError() == ERROR_SHARING_VIOLATION) return Chain::busy;
            const auto facts = factsOf(folder);
            if (!facts || !facts->folder || facts->link || !(facts->identity == entry->identity))
                return Chain::foreign;
            held.push_back(std::move(folder));
        }
        return Chain::held;
    }

    // What is in `folder` that the ledger does not hold, by name.
    std::vector<std::string> strangers(const std::wstring& folder) const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((extended(folder) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            const std::wstring path = folder + L"\\" + name;
            if (name != L"." && name != L".." && find(path) == nullptr && !wasRemoved(path))
                names.push_back(narrow(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    Removal removeOne(const Entry& entry) const {
        const std::string where = narrow(entry.path);
        std::vector<Handle> held;
        const Chain chain = holdChain(entry.path, held);
        if (chain == Chain::busy) return {Removal::held, where + "'s folder is in use"};
        if (chain == Chain::foreign)
            return {Removal::stays,
                    where + " is no longer in the folders this run made: left as it is"};
        Handle item = openItself(entry.path, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (!item.valid()) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
            return {Removal::held, where + " is in use (" + lastErrorText(error) + ")"};
        }
        const auto facts = factsOf(item);
        if (!facts || facts->link || facts->folder != entry.folder ||
            !(facts->identity == entry.identity))
            return {Removal::stays,
                    where + " is no longer what this run made there: left as it is"};
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        const bool marked = SetFileInformationByHandle(item.get(), FileDispositionInfo,
                                                       &disposition, sizeof disposition) != FALSE;
        const DWORD error = marked ? ERROR_SUCCESS : GetLastError();
        item.close();
        // Gone once no one holds it open any more; a folder only when empty.
        const Handle after = openItself(entry.path, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        const auto still = factsOf(after);
        if (!still || !(still->identity == entry.identity)) return {};
        if (entry.folder) {
            const std::vector<std::string> others = strangers(entry.path);
            if (!others.empty()) {
                std::string names;
                for (std::size_t i = 0; i < others.size() && i < 3; ++i)
                    names += (names.empty() ? "" : ", ") + others[i];
                if (others.size() > 3)
                    names += " and " + std::to_string(others.size() - 3) + " more";
                return {Removal::stays,
                        where + " holds " + names + ", which this run did not make: left as it is"};
            }
            // What stays below it has said so already.
            if (standingBelow(entry.path)) return {Removal::stays, ""};
            return {Removal::held, where + " still holds files of this run that are in use"};
        }
        return {Removal::held, where + " is in use" +
                                   (marked ? std::string() : " (" + lastErrorText(error) + ")")};
    }

    bool standingBelow(const std::wstring& folder) const {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return startsWithFolder(e.path, folder); });
    }

    bool wasRemoved(const std::wstring& path) const {
        return std::any_of(removed_.begin(), removed_.end(),
                           [&](const std::wstring& p) { return sameIgnoringCase(p, path); });
    }

    std::wstring root_;
    std::vector<Entry> entries_;
    std::vector<std::wstring> removed_;  // what removeFrom removed
};

Ledger ledger;
Ledger above;  // the folders down to the work folder that the run made

// A file of this run's that more than one step writes: made by the first.
bool ensureFile(const std::wstring& path, const std::string& bytes) {
    return ledger.contains(path) || ledger.writeFile(path, bytes);
}

// --- the registry, through advapi32 loaded from System32 -----------------

struct Registry {
    decltype(&::RegCreateKeyExW) createKey = nullptr;
    decltype(&::RegSetValueExW) setValue = nullptr;
    decltype(&::RegOpenKeyExW) openKey = nullptr;
    decltype(&::RegCloseKey) closeKey = nullptr;
    LSTATUS(WINAPI* deleteKeyEx)(HKEY, LPCWSTR, REGSAM, DWORD) = nullptr;
    decltype(&::RegEnumKeyExW) enumKey = nullptr;
    decltype(&::RegQueryValueExW) queryValue = nullptr;

    bool load() {
        const HMODULE module = launcher::systemLibrary(L"advapi32.dll");
        return launcher::resolve(module, "RegCreateKeyExW", createKey) &&
               launcher::resolve(module, "RegSetValueExW", setValue) &&
               launcher::resolve(module, "RegOpenKeyExW", openKey) &&
               launcher::resolve(module, "RegCloseKey", closeKey) &&
               launcher::resolve(module, "RegDeleteKeyExW", deleteKeyEx) &&
               launcher::resolve(module, "RegEnumKeyExW", enumKey) &&
               launcher::resolve(module, "RegQueryValueExW", queryValue);
    }
};

Registry registry;

// Where the stand-in service is registered: per user or per machine, and
// which registry views.
struct Hive {
    // Set from the elevation of the run and the scenario's "hive" in prepareService(), or read
    // back from a marker line in cleanLeftovers().
    bool machine = false;
    std::vector<REGSAM> views;  // KEY_WOW64_32KEY, KEY_WOW64_64KEY; 0 on 32-bit Windows

    HKEY root() const { return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
    // Goes into marker lines, where cleanLeftovers() reads four characters for the hive and
    // expects the view right after the next space. Both names must therefore stay four letters
    // long.
    std::string name() const { return machine ? "HKLM" : "HKCU"; }
};

// Wording for messages. The marker uses viewName() instead, which is read back by a later run.
std::string viewText(REGSAM view) {
    return view == 0 ? "its only registry view"
                     : "the " + std::string(view == KEY_WOW64_64KEY ? "64" : "32") + "-bit view";
}

std::string viewName(REGSAM view) {
    // cleanLeftovers() turns "64" and "32" back into their flags and takes other text as 0, so
    // these words are a file format and not just display.
    return view == KEY_WOW64_64KEY ? "64" : view == KEY_WOW64_32KEY ? "32" : "only";
}

bool setKey(const Hive& hive, REGSAM view, const std::wstring& path, const wchar_t* name,
            const std::wstring& value) {
    // A null `name` sets the key's default value. RegCreateKeyExW opens the key if it exists and
    // otherwise creates it with its missing parents; `view` decides which registry view of 64-bit
    // Windows receives it.
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (registry.createKey(hive.root(), full.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                           &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size in bytes, with the terminating null.
    const LSTATUS status =
        registry.setValue(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    registry.closeKey(key);
    return status == ERROR_SUCCESS;
}

// Removes the key `path` (under Software\Classes) with every key below it,
// in the one registry view: each key is deleted by RegDeleteKeyExW, which
// names the view, once the keys below it are gone. True when it is gone.
bool deleteTreeInView(const Hive& hive, REGSAM view, const std::wstring& path) {
    const std::wstring full = L"Software\\Classes\\" + path;
    HKEY key = nullptr;
    const LSTATUS opened =
        registry.openKey(hive.root(), full.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view, &key);
    // A missing key is already the wished-for state. Any other failure to open is reported as not
    // gone.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    // The names are collected before anything is deleted, because deleting a key during the
    // enumeration would shift the indexes and skip some of its neighbours.
    std::vector<std::wstring> below;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];  // the longest key name, with its terminator
        DWORD length = 256;
        if (registry.enumKey(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // On success `length` holds the name's length without the terminator.
        below.emplace_back(name, length);
    }
    registry.closeKey(key);
    bool gone = true;
    // The recursive call stands left of && so that the remaining subkeys are still tried after one
    // has failed.
    for (const std::wstring& name : below)
        gone = deleteTreeInView(hive, view, path + L"\\" + name) && gone;
    const LSTATUS status = registry.deleteKeyEx(hive.root(), full.c_str(), view, 0);
    return gone && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
}

// The three keys the stand-in's registration consists of, each with the
// run's token as a value of its own.
const std::wstring kServiceKeys[] = {std::wstring(L"CLSID\\") + kClassId,
                                     std::wstring(L"Interface\\") + kInterfaceId,
                                     std::wstring(L"TypeLib\\") + kLibraryId};
const wchar_t kTokenValue[] = L"kvselftest-run";

// Asks for the least access it needs. False means that the key could not be opened for whatever
// reason.
bool keyExists(const Hive& hive, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (registry.openKey(hive.root(), full.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS)
        return false;
    registry.closeKey(key);
    return true;
}

// The token of the run that made the key, if a run of this program did.
std::optional<std::string> tokenOf(const Hive& hive, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (registry.openKey(hive.root(), full.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wchar_t value[64] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    const LSTATUS status = registry.queryValue(key, kTokenValue, nullptr, &type,
                                               reinterpret_cast<BYTE*>(value), &size);
    registry.closeKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    std::wstring text(value, size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return narrow(text);
}

enum class Unregistered { nothing, removed, stays };

// Removes the keys of the registration that carry `token`, and only those:
// `stays` when a key is left (not the run's, or it could not be removed).
Unregistered unregisterService(const Hive& hive, REGSAM view, const std::string& token) {
    Unregistered result = Unregistered::nothing;
    for (const std::wstring& key : kServiceKeys) {
        if (!keyExists(hive, view, key)) continue;
        if (tokenOf(hive, view, key) != token || !deleteTreeInView(hive, view, key))
            result = Unregistered::stays;
        else if (result == Unregistered::nothing)
            result = Unregistered::removed;
    }
    return result;
}

// A key made here and now, its first value the run's token: one that
// exists already (someone else's, or one that appeared meanwhile) is
// never taken over. A key that both registry views share (TypeLib on
// 64-bit Windows) is this run's when it carries the token already.
bool makeOwnKey(const Hive& hive, REGSAM view, const std::wstring& path, const std::string& token) {
    if (keyExists(hive, view, path)) return tokenOf(hive, view, path) == token;
    HKEY key = nullptr;
    DWORD disposition = 0;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (registry.createKey(hive.root(), full.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                           &key, &disposition) != ERROR_SUCCESS)
        return false;
    const std::wstring value = widen(token);
    const bool made =
        disposition == REG_CREATED_NEW_KEY &&
        registry.setValue(key, kTokenValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
            ERROR_SUCCESS;
    registry.closeKey(key);
    return made;
}

// The class with its local server, the interface with the type library's
// marshaller, and the type library (embedded in the service's executable).
bool registerService(const Hive& hive, REGSAM view, const std::wstring& server,
                     const std::wstring& serverValue, const std::string& token) {
    for (const std::wstring& key : kServiceKeys)
        if (!makeOwnKey(hive, view, key, token)) return false;
    const std::wstring clsid = kServiceKeys[0];
    const std::wstring iid = kServiceKeys[1];
    const std::wstring library = kServiceKeys[2] + L"\\1.0";
    return setKey(hive, view, clsid, nullptr, L"kvselftest stand-in launch service") &&
           setKey(hive, view, clsid + L"\\LocalServer32", nullptr, serverValue) &&
           setKey(hive, view, iid, nullptr, L"IProcessLaunchService") &&
           setKey(hive, view, iid + L"\\ProxyStubClsid32", nullptr, kTypeLibraryMarshaller) &&
           setKey(hive, view, iid + L"\\TypeLib", nullptr, kLibraryId) &&
           setKey(hive, view, iid + L"\\TypeLib", L"Version", L"1.0") &&
           setKey(hive, view, library, nullptr, L"FakeLaunchServiceLibrary") &&
           setKey(hive, view, library + L"\\0\\win32", nullptr, server) &&
           setKey(hive, view, library + L"\\FLAGS", nullptr, L"0") &&
           setKey(hive, view, library + L"\\HELPDIR", nullptr, folderOf(server));
}

// A trace line without its "pid N +Nms " head.
std::string withoutTraceHead(const std::string& line) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        return at > from;
    };
    const auto literal = [&](const char* text) {
        const std::size_t length = std::strlen(text);
        if (line.compare(at, length, text) != 0) return false;
        at += length;
        return true;
    };
    if (literal("pid ") && digits() && literal(" +") && digits() && literal("ms "))
        return line.substr(at);
    return line;
}

// The run trace's variable set for one launcher run (nothing with an empty
// path), and what it was put back after.
class TraceVariable {
public:
    explicit TraceVariable(const std::wstring& path) : set_(!path.empty()) {
        if (!set_) return;
        std::wstring old(32768, L'\0');
        const DWORD length = GetEnvironmentVariableW(kTraceVariable, old.data(), 32768);
        if (length > 0 && length < 32768) old_ = old.substr(0, length);
        SetEnvironmentVariableW(kTraceVariable, path.c_str());
    }
    ~TraceVariable() {
        if (set_) SetEnvironmentVariableW(kTraceVariable, old_ ? old_->c_str() : nullptr);
    }
    TraceVariable(const TraceVariable&) = delete;
    TraceVariable& operator=(const TraceVariable&) = delete;

private:
    static constexpr const wchar_t* kTraceVariable = L"KORVALEN_LAUNCHER_LOG";
    bool set_;
    std::optional<std::wstring> old_;
};

// --- drive letters ---------------------------------------------------------

constexpr DWORD kDriveFlags = DDD_NO_BROADCAST_SYSTEM;

std::string driveMarkerLine(wchar_t letter, const std::wstring& target) {
    // For example "drive E C:\work\dist". cleanLeftovers() takes the letter at position 6 and the
    // target from position 8 on, so the layout must not change alone.
    return "drive " + narrow(std::wstring(1, letter)) + " " + narrow(target);
}

bool letterFree(wchar_t letter) {
    // Bit 0 stands for A, so E is bit 4. The letter must be a capital, or the shift would look at
    // a wrong bit.
    if ((GetLogicalDrives() >> (letter - L'A') & 1) != 0) return false;
    wchar_t device[3] = {letter, L':', L'\0'};
    wchar_t target[1024];
    // A zero result means no device has this name. This catches definitions that the drive mask
    // does not show.
    return QueryDosDeviceW(device, target, 1024) == 0;
}

// A letter that names nothing: the one asked for if it is free, else the
// last free one from Z: down.
std::optional<wchar_t> freeLetter(wchar_t wanted) {
    // If the table asks for E: and E: is taken, the search might give Z:. withLetter() then
    // rewrites the expected values from the table's letter to the one found.
    if (letterFree(wanted)) return wanted;
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter)
        if (letterFree(letter)) return letter;
    return std::nullopt;
}

bool removeDrive(wchar_t letter, const std::wstring& target) {
    // The exact-match flag removes the mapping just when it still points to `target`, so a letter
    // that has since been given to something else is left alone. `target` must be the string used
    // to define it.
    wchar_t device[3] = {letter, L':', L'\0'};
    return DefineDosDeviceW(kDriveFlags | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device,
                            target.c_str()) != FALSE;
}

// --- the machine -------------------------------------------------------------

struct Machine {
    // Filled in by run() before anything asks for the registry views or the elevation.
    launcher::MachineFacts facts;
    bool wine() const { return !facts.wineVersion.empty(); }
    // When elevation could not be determined, the run acts as not elevated and registers per user.
    bool elevated() const { return facts.elevated.value_or(false); }
    bool wow64() const { return facts.wow64.value_or(false); }
    // Under WOW64 a class may be looked up in either registry view, so both are served and
    // checked. Otherwise there is one view, and 0 adds no flag to the registry calls.
    std::vector<REGSAM> views() const {
        if (wow64()) return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
        return {0};
    }
};

Machine machine;
std::set<wchar_t> usedLetters;  // the drive letters this run mapped
std::string runToken;           // names this run's folder and marks its registrations

// How long a removal that something still holds is retried.
constexpr DWORD kRemovalMilliseconds = 5000;

std::string registryLine(const Hive& hive, REGSAM view, const std::string& token) {
    return "registry " + hive.name() + " " + viewName(view) + " " + token;
}

// Sixteen hex digits from the system's random number generator.
std::string randomToken() {
    using GenerateRandom = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
    constexpr ULONG kSystemPreferredGenerator = 0x00000002;
    GenerateRandom generate = nullptr;
    unsigned char bytes[8] = {};
    if (!launcher::resolve(launcher::systemLibrary(L"bcrypt.dll"), "BCryptGenRandom", generate) ||
        generate(nullptr, bytes, sizeof bytes, kSystemPreferredGenerator) < 0)
        throw std::runtime_error("the system's random number generator is missing");
    std::string token;
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

// The run's folder is the owner's, the system's and the administrators'
// only, and so is everything in it: in a temporary folder that others can
// write to (the system's, under SYSTEM), no one else can put a file beside
// the stand-in service that the registration points at.
class PrivateFolder {
public:
    PrivateFolder() {
        using Convert = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
        Convert convert = nullptr;
        if (!launcher::resolve(launcher::systemLibrary(L"advapi32.dll"),
                               "ConvertStringSecurityDescriptorToSecurityDescriptorW", convert) ||
            !convert(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)", 1, &descriptor_,
                     nullptr))
            throw std::runtime_error("the run's folder cannot be made private (" +
                                     lastErrorText(GetLastError()) + ")");
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() { LocalFree(descriptor_); }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Waits, for a bounded time, until no process of the job is left.
void waitForJob(HANDLE job) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0 || GetTickCount64() > deadline)
            return;
        Sleep(20);
    }
}

// The files that the programs a scenario starts write in its folders (the
// recording installer's record, the stand-in service's calls, the
// verifier's log, the launcher's run trace), taken into the ledger once those
// programs have ended.
const wchar_t* const kWrittenByPrograms[] = {L"received.txt", L"runs.txt", L"calls.jsonl",
                                             L"launcher.rules", L"trace.txt"};

void claimWhatProgramsWrote(Ledger& owner, const std::wstring& top) {
    for (const std::wstring& folder : owner.foldersFrom(top))
        for (const wchar_t* name : kWrittenByPrograms) {
            const std::wstring path = folder + L"\\" + name;
            if (GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES)
                owner.claim(path);
        }
}

// --- one scenario ------------------------------------------------------------

struct Options {
    std::wstring work;
    std::wstring launcher;
    std::wstring verifier;  // folder with api_verifier.exe and api_rules.dll
    std::vector<std::string> only;
    std::wstring junit;
    bool keep = false;
    bool list = false;
    DWORD holdMilliseconds = 0;
    std::string breakWith;  // "memory" or "fault": the test of a run that breaks off
};

struct Outcome {
    enum Kind { pass, fail, skip } kind = pass;
    // The skip reason, or the problems joined with "; " for a failure. With a pass it may carry a
    // remark that is printed but does not go into the JUnit file.
    std::string why;
};

// Manual-reset: once set by Ctrl+C it stays set, so each later wait and each interrupted() call
// sees it.
HANDLE interruptEvent = nullptr;
// Set by wmain when run() is over; onConsoleEvent() holds a closing console open for it.
HANDLE cleanedEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    // A log-off does not say whose: under a service (a build agent) it is
    // some other user's, and the default handler lets the run go on.
    if (event == CTRL_LOGOFF_EVENT) return FALSE;
    SetEvent(interruptEvent);
    // Closing the console ends the process when the handler returns: give the
    // clean-up its time first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(cleanedEvent, 4000);
    return TRUE;
}

// A timeout of zero asks without waiting, and does not reset the event.
bool interrupted() { return WaitForSingleObject(interruptEvent, 0) == WAIT_OBJECT_0; }

// The record of the recording installer: "name <n> [<text>]" lines.
std::optional<Json> readRecord(const std::wstring& path) {
    const std::optional<std::string> data = readBytes(path);
    if (!data) return std::nullopt;
    Json fields = Json::object();
    std::size_t position = 0;
    // The stated length decides where a text ends, so it may itself hold spaces, brackets or line
    // breaks. In "arguments 5 [a ] b]" the text starts at position 13, takes five characters, "a ]
    // b", and must be followed by "]" and a newline.
    while (position < data->size()) {
        const std::size_t space = data->find(' ', position);
        const std::size_t open = data->find(" [", space == std::string::npos ? position : space);
        if (space == std::string::npos || open == std::string::npos) return std::nullopt;
        const std::string name = data->substr(position, space - position);
        const std::size_t length = std::strtoul(data->c_str() + space + 1, nullptr, 10);
        const std::size_t start = open + 2;
        // The size is tested first, so a record cut short is rejected as a whole. check() tells
        // this apart from a missing record by looking for the file.
        if (start + length + 2 > data->size() || data->compare(start + length, 2, "]\n") != 0)
            return std::nullopt;
        fields[name] = data->substr(start, length);
        position = start + length + 2;
    }
    return fields;
}

std::vector<Json> readEvents(const std::wstring& path) {
    std::vector<Json> events;
    if (const auto text = readBytes(path))
        for (const std::string& line : linesOf(*text)) {
            // With exceptions turned off, a line that is not valid JSON comes back as discarded
            // and is left out. That matters while the log is polled, when its last line may be
            // half written.
            Json event = Json::parse(line, nullptr, false);
            if (!event.is_discarded()) events.push_back(event);
        }
    return events;
}

// The string of one table file: 8-bit characters one byte each, a shared
// text, or UTF-16 after its byte-order mark.
std::string fileBytes(const Json& content, const Json& texts) {
    const auto bytesOf = [](const std::string& utf8) {
        std::string bytes;
        for (wchar_t c : widen(utf8)) bytes += static_cast<char>(c & 0xFF);
        return bytes;
    };
    if (content.is_string()) return bytesOf(content.get<std::string>());
    if (content.is_array()) {
        std::string bytes;
        for (const Json& part : content) bytes += fileBytes(part, texts);
        return bytes;
    }
    if (content.contains("repeat")) {
        const std::string once = bytesOf(content["repeat"].get<std::string>());
        std::string bytes;
        for (long i = content["times"].get<long>(); i > 0; --i) bytes += once;
        return bytes;
    }
    if (content.contains("text")) return bytesOf(texts.at(content["text"].get<std::string>()));
    const std::wstring text = widen(content["utf16"].get<std::string>());
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

class ScenarioRun {
public:
    // Scenario, texts and options are kept as references and must outlive this object; the folder
    // path is copied.
    ScenarioRun(const Json& scenario, const Json& texts, const Options& options,
                const std::wstring& root)
        : scenario_(scenario), texts_(texts), options_(options), root_(root) {
        name_ = scenario["name"].get<std::string>();
        expect_ = scenario["expect"];
    }

    Outcome run() {
        if (const auto reason = skipReason()) return {Outcome::skip, *reason};
        std::vector<std::string> problems;
        std::string note;
        try {
            note = stage(problems);
        } catch (const std::bad_alloc&) {
            // Not a verdict on the launcher: the run ends on its error status,
            // after removing what this scenario made.
            finish(problems);
            throw;
        } catch (const std::exception& error) {
            problems.push_back(std::string("the scenario could not run: ") + error.what());
        } catch (...) {
            finish(problems);
            throw;
        }
        finish(problems);
        if (!problems.empty()) {
            std::string why;
            for (const std::string& problem : problems) why += (why.empty() ? "" : "; ") + problem;
            if (options_.keep) why += " (kept: " + narrow(folder_) + ")";
            return {Outcome::fail, why};
        }
        return {Outcome::pass, note};
    }

    // What the run left, for the report of the per-user case.
    std::string perUserCase() const { return perUserCase_; }

private:
    std::optional<std::string> skipReason() {
        if (scenario_.contains("wine_only"))
            return std::string(kStagedUnderWine) + scenario_["wine_only"].get<std::string>();
        if (scenario_.contains("windows_only") && machine.wine())
            return "real Windows only: " + scenario_["windows_only"].get<std::string>();
        const Json service = scenario_.value("service", Json());
        if (service.is_object()) {
            if (service.value("registration", "32") == "64" && !machine.wow64())
                return std::string("32-bit Windows has no 64-bit registry view");
            if (service.value("hive", "") == "user" && !machine.elevated())
                return std::string("needs an elevated run (Run as administrator)");
        }
        return std::nullopt;
    }

    std::wstring launcherName() const {
        return widen(scenario_.value("launcher", std::string("prefix-17-acme-de.exe")));
    }

    // The launcher's folder: the scenario's folder, then padding folders
    // up to the length asked for, then the scenario's "directory".
    std::wstring launcherFolder() {
        // `pad_to` is the wished length of the launcher's complete path. The padding goes between
        // "dist" and the scenario's own directory, so the end of the path stays as the table gives
        // it.
        std::wstring folder = folder_ + L"\\dist";
        const std::wstring relative = backslashes(widen(scenario_.value("directory", "")));
        if (scenario_.contains("pad_to")) {
            const long padTo = scenario_["pad_to"].get<long>();
            // Each "+ 1" is a backslash: one before `relative`, if there is any, and one before
            // the launcher's name.
            const long unpadded =
                static_cast<long>(folder.size() + (relative.empty() ? 0 : relative.size() + 1) + 1 +
                                  launcherName().size());
            long missing = padTo - unpadded;
            // Even the shortest padding folder costs two characters, a backslash and a one-letter
            // name.
            if (missing < 2)
                throw std::runtime_error(
                    "the work folder is too long to pad the launcher's path "
                    "to " +
                    std::to_string(padTo) + " characters");
            while (missing > 0) {
                // Each round adds a backslash and up to 100 letters. With 102 missing, taking 101
                // would leave 1, so it takes 100 ("\" and 99 letters) and the next round takes the
                // last 2.
                long take = std::min(missing, 101L);
                if (missing - take == 1) --take;  // a folder needs a name
                folder += L"\\" + std::wstring(static_cast<std::size_t>(take - 1), L'p');
                missing -= take;
            }
        }
        if (!relative.empty()) folder += L"\\" + relative;
        return folder;
    }

    std::string stage(std::vector<std::string>& problems) {
        folder_ = root_ + L"\\" + widen(name_);
        // New in the run's own folder: one that is there already is not this run's.
        if (!ledger.makeFolder(folder_)) {
            const std::string why = lastErrorText(GetLastError());
            folder_.clear();
            throw std::runtime_error("its folder cannot be made (" + why + ")");
        }
        const std::wstring folder = launcherFolder();
        if (!ledger.makeFolders(folder)) throw std::runtime_error("its folders cannot be made");
        const std::wstring self = folderOf(ownPath());
        if (!ledger.copyFile(options_.launcher, folder + L"\\" + launcherName()))
            throw std::runtime_error("the launcher cannot be copied");
        for (const auto& [path, content] : scenario_["files"].items())
            if (!ledger.writeFile(folder + L"\\" + backslashes(widen(path)),
                                  fileBytes(content, texts_)))
                throw std::runtime_error("a package file cannot be written");
        Json installers = scenario_.value("installers", Json::array({"setup/setup.exe"}));
        const std::uint32_t code = scenario_.value("installer_exit", 0u);
        for (const Json& relative : installers) {
            const std::wstring path =
                folder + L"\\" + backslashes(widen(relative.get<std::string>()));
            installerFolders_.push_back(folderOf(path));
            if (!ledger.copyFile(self + L"\\" + kInstallerName, path) ||
                !ledger.writeFile(folderOf(path) + L"\\exit_code.txt", hex(code) + "\n"))
                throw std::runtime_error("the recording installer cannot be copied");
        }
        std::wstring windowsFolder = folder;
        if (scenario_.contains("drive")) {
            const wchar_t wanted = widen(scenario_["drive"].get<std::string>())[0];
            const auto letter = freeLetter(wanted);
            if (!letter) throw std::runtime_error("no drive letter is free");
            // Written down before it exists, so that a killed run leaves a
            // note of it.
            journal.add(driveMarkerLine(*letter, folder));
            wchar_t device[3] = {*letter, L':', L'\0'};
            if (!DefineDosDeviceW(kDriveFlags, device, folder.c_str())) {
                journal.remove(driveMarkerLine(*letter, folder));
                throw std::runtime_error("the drive letter cannot be mapped (" +
                                         lastErrorText(GetLastError()) + ")");
            }
            drive_ = *letter;
            usedLetters.insert(*letter);
            driveTarget_ = folder;
            windowsFolder = std::wstring(1, *letter) + L":";
            tableLetter_ = wanted;
        }
        directory_ = windowsFolder;
        std::wstring launcherPath = windowsFolder + L"\\" + launcherName();
        // A drive's root as a working directory needs its backslash ("E:"
        // alone names the drive's current folder).
        std::wstring startDirectory = drive_ ? windowsFolder + L"\\" : windowsFolder;
        if (scenario_.contains("runner_directory")) {
            const std::wstring relative = backslashes(widen(scenario_["runner_directory"]));
            if (!ledger.makeFolders(folder + L"\\" + relative))
                throw std::runtime_error("the start folder cannot be made");
            startDirectory = windowsFolder + L"\\" + relative;
        }
        std::string note;
        if (scenario_.value("start", "") == "short") {
            std::wstring shortPath(32768, L'\0');
            const DWORD length = GetShortPathNameW(launcherPath.c_str(), shortPath.data(), 32768);
            if (length == 0 || length >= 32768)
                throw std::runtime_error("GetShortPathNameW failed");
            shortPath.resize(length);
            if (sameIgnoringCase(fileNameOf(shortPath), launcherName())) {
                skipped_ = "8.3 names not generated on this volume";
                return "";
            }
            launcherPath = shortPath;
            if (machine.wine())
                note =
                    "Wine hands a program started by CreateProcessW its long name: this "
                    "proves nothing about the 8.3 start (the project's own tests under Wine "
                    "stage that; on Windows this scenario proves it)";
        }

        const Json service = scenario_.value("service", Json());
        if (service.is_object()) prepareService(service);
        if (options_.holdMilliseconds != 0)
            WaitForSingleObject(interruptEvent, options_.holdMilliseconds);
        if (options_.breakWith == "memory") throw std::bad_alloc();
        if (options_.breakWith == "fault")
            RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
        if (interrupted()) throw std::runtime_error("interrupted");
        if (drive_ && !exists(launcherPath)) {
            // Wine keeps its drives in the prefix's dosdevices folder: a
            // mapping made by DefineDosDeviceW does not reach its files.
            if (!machine.wine())
                throw std::runtime_error("the mapped drive does not show the launcher's folder");
            skipped_ =
                "under Wine a DefineDosDeviceW mapping does not reach the files (the "
                "project's own tests under Wine map the drive their way; on Windows this "
                "scenario runs)";
            return "";
        }

        std::wstring commandLine = L"\"" + launcherPath + L"\"";
        const std::string tail = scenario_.value("command_line", "");
        if (!tail.empty()) commandLine += L" " + widen(tail);
        std::optional<std::uint32_t> exitCode;
        {
            const TraceVariable trace(scenario_.contains("trace") ? folder_ + L"\\trace.txt" : L"");
            exitCode = start(launcherPath, commandLine, startDirectory, problems);
        }
        if (service.is_object()) stopService(problems);
        if (exitCode) check(*exitCode, problems);
        if (scenario_.contains("trace")) checkTrace(problems);
        checkRules(problems);
        return note;
    }

    // --- the launch ---

    std::optional<std::uint32_t> start(const std::wstring& launcherPath, std::wstring commandLine,
                                       const std::wstring& directory,
                                       std::vector<std::string>& problems) {
        // With the verifier, the process started here is api_verifier.exe and the launcher's
        // command line follows its own. launcherPid_ is then the verifier's id, which check()
        // takes into account. `commandLine` is a copy because CreateProcessW may write into the
        // buffer.
        std::wstring application = launcherPath;
        if (!options_.verifier.empty()) {
            rulesLog_ = folder_ + L"\\launcher.rules";
            application = options_.verifier + L"\\api_verifier.exe";
            commandLine = L"\"" + application + L"\" --log \"" + rulesLog_ + L"\" " + commandLine;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Suspended until it is in the job, so that nothing it starts escapes.
        if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED, nullptr, directory.c_str(), &startup, &process)) {
            problems.push_back("the launcher could not be started (" +
                               lastErrorText(GetLastError()) + ")");
            return std::nullopt;
        }
        // The job is closed, and what is left in it ended, only when the
        // scenario is over: a local server that COM starts from the
        // launcher's process (as Wine does) is in it too, and must be let
        // finish on its own first.
        job_ = CreateJobObjectW(nullptr, nullptr);
        const HANDLE job = job_;
        if (job != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            // Closing the last handle to the job ends the processes still in it. This also takes
            // effect when this program is killed, since the system then closes its handles.
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            // Fails where this program already runs in a job that allows no
            // nesting (before Windows 8): then only the launcher is ended
            // on a time-out.
            AssignProcessToJobObject(job, process.hProcess);
        }
        launcherPid_ = process.dwProcessId;
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        // The process comes first: when both are signalled, the lower index is reported, and a
        // launcher that has ended still gets its exit code read.
        const HANDLE waits[2] = {process.hProcess, interruptEvent};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, kLaunchMilliseconds);
        std::optional<std::uint32_t> result;
        if (waited == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code))
                result = code;
            else
                problems.push_back("the launcher's exit code cannot be read");
        } else {
            problems.push_back(waited == WAIT_OBJECT_0 + 1
                                   ? std::string("interrupted")
                                   : "the launcher did not end within " +
                                         std::to_string(kLaunchMilliseconds / 1000) + " s");
            // Waits briefly after the kill, because the executable cannot be deleted while its
            // process is still going away.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 5000);
        }
        CloseHandle(process.hProcess);
        return result;
    }

    // --- the stand-in service ---

    void prepareService(const Json& service) {
        serviceFolder_ = folder_ + L"\\_service";
        const std::wstring self = folderOf(ownPath());
        server_ = serviceFolder_ + L"\\" + kServiceName;
        if (!ledger.copyFile(self + L"\\" + kServiceName, server_) ||
            !ledger.writeFile(serviceFolder_ + L"\\behaviour.txt",
                              service["behaviour"].get<std::string>() + "\n"))
            throw std::runtime_error("the stand-in service cannot be copied");
        hive_.machine = machine.elevated() && service.value("hive", "") != "user";
        const std::string registration = service.value("registration", "32");
        if (registration != "none") {
            std::wstring value = L"\"" + server_ + L"\"";
            if (registration == "long") value += L" /padding:" + std::wstring(600, L'x');
            hive_.views =
                registration == "64" ? std::vector<REGSAM>{KEY_WOW64_64KEY} : machine.views();
            // The registration names the server by path: that path must still
            // lead, through folders of this run's only, to the copy made above.
            for (std::wstring path = server_; startsWithFolder(path, ledger.root());
                 path = folderOf(path))
                if (!ledger.owns(path))
                    throw std::runtime_error(narrow(path) +
                                             " is no longer what this run made: the stand-in "
                                             "service is not registered");
            for (REGSAM view : hive_.views) {
                const std::string line = registryLine(hive_, view, runToken);
                journal.add(line);
                registered_.push_back(line);
                if (!registerService(hive_, view, server_, value, runToken))
                    throw std::runtime_error("the stand-in service cannot be registered in " +
                                             hive_.name() + " (" + viewText(view) + ")");
            }
        }
        if (service.value("running", false)) {
            std::wstring commandLine = L"\"" + server_ + L"\" -Embedding /idle:60000";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            if (!CreateProcessW(server_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, serviceFolder_.c_str(), &startup, &process))
                throw std::runtime_error("the stand-in service cannot be started");
            CloseHandle(process.hThread);
            runningServer_ = process.hProcess;
            runningPid_ = process.dwProcessId;
            const ULONGLONG deadline = GetTickCount64() + kServerMilliseconds;
            while (!hasEvent("start")) {
                if (GetTickCount64() > deadline ||
                    WaitForSingleObject(runningServer_, 100) == WAIT_OBJECT_0)
                    throw std::runtime_error("the stand-in service started here did not come up");
            }
        }
    }

    // Reads the log again on each call, as it grows while the service runs.
    bool hasEvent(const char* name) {
        for (const Json& event : readEvents(serviceFolder_ + L"\\calls.jsonl"))
            if (event.value("event", "") == name) return true;
        return false;
    }

    void stopService(std::vector<std::string>& problems) {
        if (runningServer_ != nullptr)
            outlived_ = WaitForSingleObject(runningServer_, 0) == WAIT_TIMEOUT;
        ensureFile(serviceFolder_ + L"\\stop.txt", "stop\n");
        const ULONGLONG deadline = GetTickCount64() + kServerMilliseconds;
        std::set<long> started;
        for (;;) {
            events_ = readEvents(serviceFolder_ + L"\\calls.jsonl");
            std::set<long> ended;
            started.clear();
            for (const Json& event : events_) {
                if (event.value("event", "") == "start") started.insert(event.value("pid", 0L));
                if (event.value("event", "") == "exit") ended.insert(event.value("pid", 0L));
            }
            if (std::includes(ended.begin(), ended.end(), started.begin(), started.end())) break;
            if (GetTickCount64() > deadline) {
                problems.push_back("a stand-in service process did not exit");
                break;
            }
            Sleep(100);
        }
        // A server writes its "exit" just before it ends: its image is still
        // in use until the process has ended (COM may have started it
        // outside the job).
        for (long pid : started) {
            if (pid == static_cast<long>(runningPid_) || pid <= 0) continue;
            const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
            if (process == nullptr) continue;
            const ULONGLONG now = GetTickCount64();
            WaitForSingleObject(process, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
            CloseHandle(process);
        }
        if (runningServer_ != nullptr) {
            WaitForSingleObject(runningServer_, kServerMilliseconds);
            CloseHandle(runningServer_);
            runningServer_ = nullptr;
        }
    }

    // --- the checks ---

    void check(std::uint32_t exitCode, std::vector<std::string>& problems) {
        const std::uint32_t wanted = expect_["exit"].get<std::uint32_t>();
        if (exitCode != wanted)
            problems.push_back("exit code " + hex(exitCode) + ", expected " + hex(wanted));
        const std::string directory = narrow(directory_);
        const std::string installerExe = expect_.value("installer_exe", "setup\\setup.exe");
        std::vector<Json> records;
        std::size_t runs = 0;
        for (const std::wstring& folder : installerFolders_) {
            if (const auto record = readRecord(folder + L"\\received.txt"))
                records.push_back(*record);
            else if (exists(folder + L"\\received.txt"))
                problems.push_back("an installer record cannot be read");
            if (const auto text = readBytes(folder + L"\\runs.txt")) runs += linesOf(*text).size();
        }
        std::set<long> servers;
        std::vector<Json> calls;
        int starts = 0;
        for (const Json& event : events_) {
            const std::string kind = event.value("event", "");
            if (kind == "start") {
                servers.insert(event.value("pid", 0L));
                if (event.value("pid", 0L) != static_cast<long>(runningPid_)) ++starts;
            }
            if (kind == "call") calls.push_back(event);
        }

        const bool either = expect_.value("service_called", Json(false)).is_string();
        bool called = expect_.value("service_called", Json(false)) == Json(true);
        std::string parent = expect_.value("parent", "launcher");
        if (either) {
            // Both outcomes follow the contract; the report says which one
            // this Windows gives.
            called = !calls.empty();
            parent = called ? "service" : "launcher";
            perUserCase_ = called ? "COM used the per-user class in the elevated launcher: the "
                                    "service route ran"
                                  : "COM ignored the per-user class in the elevated launcher: the "
                                    "shell started the installer";
        }
        const Json arguments = expect_["arguments"];
        if (arguments.is_null()) {
            if (!records.empty() || runs != 0) problems.push_back("an installer ran");
        } else if (records.size() != 1) {
            problems.push_back("expected one installer run, found " +
                               std::to_string(records.size()));
        } else {
            const Json& record = records[0];
            const std::string argumentText = arguments.get<std::string>();
            const std::string commandLine =
                "\"" + directory + "\\" + installerExe + "\" " + argumentText;
            std::string workingDirectory =
                withLetter(expect_.value("working_directory", directory));
            const auto field = [&](const char* name, const std::string& value) {
                const std::string got = record.value(name, "");
                if (got != value)
                    problems.push_back("installer " + std::string(name) + " " + quoted(got) +
                                       ", expected " + quoted(value));
            };
            field("arguments", argumentText);
            field("command_line", commandLine);
            field("working_directory", workingDirectory);
            if (expect_.contains("show_window"))
                field("show_window", expect_["show_window"].get<std::string>());
            if (runs != 1)
                problems.push_back("the installer ran " + std::to_string(runs) + " times");
            const long parentPid =
                std::strtol(record.value("parent_process_id", "0").c_str(), nullptr, 10);
            const std::wstring parentImage = widen(record.value("parent_program", ""));
            if (parent == "service") {
                if (servers.count(parentPid) == 0)
                    problems.push_back("the installer's parent is not the service");
            } else if (servers.count(parentPid) != 0) {
                problems.push_back("the installer's parent is the service, expected the launcher");
            } else if (options_.verifier.empty()
                           ? parentPid != static_cast<long>(launcherPid_)
                           : !sameIgnoringCase(fileNameOf(parentImage), launcherName())) {
                problems.push_back("the installer's parent is " + narrow(parentImage) +
                                   ", expected the launcher");
            }
        }

        if (calls.size() != (called ? 1u : 0u)) {
            problems.push_back(std::to_string(calls.size()) + " service calls, expected " +
                               (called ? "1" : "0"));
        } else if (called) {
            const Json& call = calls[0];
            const auto field = [&](const char* name, const Json& value) {
                if (call.value(name, Json()) != value)
                    problems.push_back("service call " + std::string(name) + " " +
                                       call.value(name, Json()).dump() + ", expected " +
                                       value.dump());
            };
            field("file", "\"" + directory + "\\" + installerExe + "\"");
            // The service is handed the installer's arguments, also where no
            // installer runs; the table gives them then.
            const Json serviceArguments = expect_.value("service_arguments", arguments);
            if (serviceArguments.is_null())
                problems.push_back("the table gives no arguments for the service call");
            else
                field("arguments", serviceArguments);
            field("directory",
                  withLetter(expect_.value("service_directory", "\"" + directory + "\"")));
            field("reserved1", 0);
            field("reserved2", 0);
            // The caller's image, by file name under a mapped drive (Windows
            // names the image by the folder behind the letter).
            const std::wstring image = widen(call.value("callerImage", ""));
            if (!sameIgnoringCase(drive_ ? fileNameOf(image) : image,
                                  drive_ ? launcherName() : directory_ + L"\\" + launcherName()))
                problems.push_back("service call from " + narrow(image) + ", not the launcher");
        }
        const bool activated = expect_.value("service_activated", called);
        if (!activated && starts != 0)
            problems.push_back("the service was started " + std::to_string(starts) +
                               " times, expected never");
        if (runningServer_ == nullptr && runningPid_ != 0 && !outlived_ && !called)
            problems.push_back("the service started here ended before the launcher did");
    }

    // The table's drive letter in an expected value, as this run chose it.
    std::string withLetter(std::string value) const {
        // Nothing to rewrite without a drive or when the table's letter was free. With E: in the
        // table and Z: mapped, "E:\sub" becomes "Z:\sub".
        if (!drive_ || tableLetter_ == drive_) return value;
        const std::string from = narrow(std::wstring(1, tableLetter_)) + ":";
        const std::string to = narrow(std::wstring(1, drive_)) + ":";
        // The search goes on behind the inserted text, so a replacement is not examined again.
        for (std::size_t at = value.find(from); at != std::string::npos;
             at = value.find(from, at + to.size()))
            value.replace(at, from.size(), to);
        return value;
    }

    // The run trace's lines that the scenario lists, in this order, each
    // without its "pid N +Nms " head, with the launcher's folder written as
    // <dir>, each process id after "process " as <pid> and each handle value
    // from 1 to 0xFFFFF after "handle " or a GetProcessId call as <handle>;
    // lines in between are let be, but the last one listed must end the trace.
    void checkTrace(std::vector<std::string>& problems) {
        const auto log = readBytes(folder_ + L"\\trace.txt");
        if (!log) {
            problems.push_back("no run trace written");
            return;
        }
        const std::string directory = narrow(directory_);
        std::vector<std::string> lines;
        for (std::string line : linesOf(*log)) {
            line = withoutTraceHead(line);
            for (std::size_t at = line.find(directory); at != std::string::npos;
                 at = line.find(directory, at + 5))
                line.replace(at, directory.size(), "<dir>");
            // Handle values differ from run to run too (not the pseudo-handles
            // and odd values a service may answer, which stay as they are).
            for (std::size_t at = line.find("0x000"); at != std::string::npos;
                 at = line.find("0x000", at + 1)) {
                const bool handle =
                    (at >= 7 && line.compare(at - 7, 7, "handle ") == 0) ||
                    (at >= 13 && line.compare(at - 13, 13, "GetProcessId ") == 0) ||
                    (at >= 21 && line.compare(at - 21, 21, "GetProcessIdOfThread ") == 0);
                if (handle && at + 10 <= line.size() && line.compare(at, 10, "0x00000000") != 0)
                    line.replace(at, 10, "<handle>");
            }
            // Process ids differ from run to run.
            for (std::size_t at = line.find("process "); at != std::string::npos;
                 at = line.find("process ", at + 1)) {
                std::size_t end = at + 8;
                while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
                if (end > at + 8) line.replace(at + 8, end - at - 8, "<pid>");
            }
            lines.push_back(line);
        }
        auto next = lines.begin();
        for (const Json& wanted : scenario_["trace"]) {
            next = std::find(next, lines.end(), wanted.get<std::string>());
            if (next == lines.end()) {
                problems.push_back("run trace line \"" + wanted.get<std::string>() +
                                   "\" missing (in order)");
                return;
            }
            ++next;
        }
        if (next != lines.end())
            problems.push_back("run trace line \"" + *next + "\" after the last one listed");
    }

    void checkRules(std::vector<std::string>& problems) {
        // Empty when no verifier was asked for or the launch was not reached.
        if (rulesLog_.empty()) return;
        const auto log = readBytes(rulesLog_);
        if (!log) {
            problems.push_back("the verifier wrote no log");
            return;
        }
        // Lines that start with "ADVISORY " are hints and pass; each other line in the log fails
        // the scenario.
        for (const std::string& line : linesOf(*log))
            if (line.rfind("ADVISORY ", 0) != 0) problems.push_back("rule broken: " + line);
    }

    // --- clean-up ---

    void finish(std::vector<std::string>& problems) {
        if (job_ != nullptr) {
            // Ending a process is asynchronous: what it used is released
            // only once it has ended.
            TerminateJobObject(job_, 1);
            waitForJob(job_);
            CloseHandle(job_);
            job_ = nullptr;
        }
        if (runningServer_ != nullptr) {
            ensureFile(serviceFolder_ + L"\\stop.txt", "stop\n");
            if (WaitForSingleObject(runningServer_, 5000) != WAIT_OBJECT_0) {
                TerminateProcess(runningServer_, 1);
                WaitForSingleObject(runningServer_, 10000);
            }
            CloseHandle(runningServer_);
            runningServer_ = nullptr;
        }
        for (REGSAM view : hive_.views) {
            const std::string line = registryLine(hive_, view, runToken);
            if (std::find(registered_.begin(), registered_.end(), line) == registered_.end())
                continue;
            if (unregisterService(hive_, view, runToken) != Unregistered::stays)
                journal.remove(line);
            else
                problems.push_back("the registration in " + hive_.name() + " cannot be removed");
        }
        if (drive_) {
            if (removeDrive(drive_, driveTarget_))
                journal.remove(driveMarkerLine(drive_, driveTarget_));
            else
                problems.push_back("the drive mapping cannot be removed");
        }
        if (folder_.empty()) return;
        claimWhatProgramsWrote(ledger, folder_);
        if (!problems.empty() && options_.keep) return;
        const std::vector<std::string> left = ledger.removeFrom(folder_, kRemovalMilliseconds);
        if (!left.empty()) {
            std::string why;
            for (const std::string& line : left) why += (why.empty() ? "" : "; ") + line;
            problems.push_back("its folder cannot be removed: " + why);
        }
    }

public:
    // Filled when staging finds that this machine cannot show the case. run() turns a pass into a
    // skip with this text and sorts it by whether it begins with "8.3".
    std::string skipped_;

private:
    const Json& scenario_;
    const Json& texts_;
    const Options& options_;
    std::wstring root_;
    std::string name_;
    Json expect_;
    // The scenario's real folder, used for laying out and removing files.
    std::wstring folder_;
    // The launcher's folder as the launcher should name it, through the drive letter if one is
    // mapped.
    std::wstring directory_;
    std::vector<std::wstring> installerFolders_;
    // The mapped letter, or 0 when there is none.
    wchar_t drive_ = 0;
    wchar_t tableLetter_ = 0;
    std::wstring driveTarget_;
    std::wstring serviceFolder_;
    std::wstring server_;
    Hive hive_;
    // The exact marker lines of the registrations begun, which finish() compares and removes.
    std::vector<std::string> registered_;
    // Owned here and null once closed. It stands just for a service this run started, not for
    // those COM starts.
    HANDLE runningServer_ = nullptr;
    // Kept after the handle is closed, so that check() can still tell this service from the ones
    // COM started.
    DWORD runningPid_ = 0;
    bool outlived_ = false;
    DWORD launcherPid_ = 0;
    // Owned here; finish() closes it, which ends the processes left in the job.
    HANDLE job_ = nullptr;
    std::vector<Json> events_;
    std::wstring rulesLog_;
    std::string perUserCase_;
};

// --- what an earlier run left ------------------------------------------------

const char kRunFolderPrefix[] = "kvselftest-";

// An earlier run's folder whose journal holds together: its first line names
// the token the folder is named by, and it records the folder and itself
// with the identities they have now. Only what lies in that folder, and
// registrations that carry that token, are ever removed on its word.
struct EarlierRun {
    std::wstring folder;
    std::string token;
    DWORD pid = 0;
    std::vector<std::string> standing;
};

std::optional<EarlierRun> earlierRun(const std::wstring& work, const std::wstring& name) {
    const std::string text = narrow(name);
    const std::size_t prefix = sizeof kRunFolderPrefix - 1;
    if (text.size() != prefix + 16 || text.compare(0, prefix, kRunFolderPrefix) != 0 ||
        text.find_first_not_of("0123456789abcdef", prefix) != std::string::npos)
        return std::nullopt;
    EarlierRun run;
    run.folder = work + L"\\" + name;
    run.token = text.substr(prefix);
    const auto folder = factsOf(openItself(run.folder, FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!folder || !folder->folder || folder->link) return std::nullopt;
    // The journal is read through the handle that was checked.
    const std::wstring journalPath = run.folder + L"\\" + kMarkerName;
    const Handle file = openItself(journalPath, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    const auto facts = factsOf(file);
    if (!facts || facts->folder || facts->link) return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD count = 0;
    while (content.size() < (16u << 20) &&
           ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) && count > 0)
        content.append(buffer, count);
    const std::vector<std::string> lines = linesOf(content);
    const std::string first = "run " + run.token + " pid ";
    if (lines.empty() || lines[0].rfind(first, 0) != 0) return std::nullopt;
    run.pid = std::strtoul(lines[0].c_str() + first.size(), nullptr, 10);
    run.standing = standingLines(lines);
    bool folderListed = false, journalListed = false;
    for (const std::string& line : run.standing)
        if (const auto entry = Ledger::entryOf(line)) {
            folderListed =
                folderListed || (entry->folder && sameIgnoringCase(entry->path, run.folder) &&
                                 entry->identity == folder->identity);
            journalListed =
                journalListed || (!entry->folder && sameIgnoringCase(entry->path, journalPath) &&
                                  entry->identity == facts->identity);
        }
    if (!folderListed || !journalListed) return std::nullopt;
    return run;
}

bool otherRunAlive(DWORD pid) {
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    std::wstring image(32768, L'\0');
    DWORD size = 32768;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                         QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    image.resize(running ? size : 0);
    return running && sameIgnoringCase(fileNameOf(image), fileNameOf(ownPath()));
}

// The earlier runs' folders in the work folder. With `strict` (a work
// folder the user named), anything else in it refuses the run: it is not
// this program's to use. False, said why, when the run must not go on.
bool findEarlierRuns(const std::wstring& work, bool strict, std::vector<EarlierRun>& runs) {
    const auto facts = factsOf(openItself(work, FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!facts) return true;  // made new below
    if (!facts->folder) {
        complain(narrow(work) + " is a file, not a folder: name a new or empty folder with --work");
        return false;
    }
    std::vector<std::string> strangers;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((extended(work) + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            if (auto run = earlierRun(work, name))
                runs.push_back(std::move(*run));
            else if (strict)
                strangers.push_back(narrow(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (!strangers.empty()) {
        std::string names;
        for (std::size_t i = 0; i < strangers.size() && i < 3; ++i)
            names += (names.empty() ? "" : ", ") + strangers[i];
        if (strangers.size() > 3) names += " and " + std::to_string(strangers.size() - 3) + " more";
        complain("the work folder " + narrow(work) + " is not empty: it holds " + names +
                 ", which no earlier run of kvselftest left; name a new or empty folder with "
                 "--work (kvselftest removes only what it made, and makes its own folder in it)");
        return false;
    }
    for (const EarlierRun& run : runs)
        if (otherRunAlive(run.pid)) {
            complain("another run (process " + std::to_string(run.pid) + ") uses " +
                     narrow(run.folder));
            return false;
        }
    return true;
}

// The registrations an earlier run journaled, with its token.
bool journaledRegistration(const std::vector<EarlierRun>& runs, const Hive& hive, REGSAM view,
                           const std::string& token) {
    for (const EarlierRun& run : runs)
        if (token == run.token && std::find(run.standing.begin(), run.standing.end(),
                                            registryLine(hive, view, token)) != run.standing.end())
            return true;
    return false;
}

// Removes what an earlier run that did not finish left; the report says
// what was found.
void cleanEarlierRun(const EarlierRun& run, std::vector<std::string>& report) {
    Ledger left;
    left.setRoot(run.folder);
    for (const std::string& line : run.standing) {
        if (const auto entry = Ledger::entryOf(line)) {
            left.adopt(*entry);
        } else if (line.rfind("registry ", 0) == 0) {
            // "registry HKCU|HKLM 32|64|only <token>"
            const std::vector<std::string> words = [&] {
                std::vector<std::string> parts;
                std::size_t start = 0;
                for (std::size_t space; (space = line.find(' ', start)) != std::string::npos;
                     start = space + 1)
                    parts.push_back(line.substr(start, space - start));
                parts.push_back(line.substr(start));
                return parts;
            }();
            if (words.size() != 4 || words[3] != run.token) continue;
            Hive hive;
            hive.machine = words[1] == "HKLM";
            const REGSAM view = words[2] == "64"   ? KEY_WOW64_64KEY
                                : words[2] == "32" ? KEY_WOW64_32KEY
                                                   : 0;
            const std::string what = words[1] + " " + words[2];
            const Unregistered result = unregisterService(hive, view, run.token);
            if (result == Unregistered::removed)
                report.push_back("removed the service registration (" + what + ")");
            else if (result == Unregistered::stays)
                report.push_back("left the service registration (" + what +
                                 ") as it is: it is not that run's");
        } else if (line.rfind("drive ", 0) == 0 && line.size() > 8) {
            const wchar_t letter = static_cast<wchar_t>(line[6]);
            const std::wstring target = widen(line.substr(8));
            if (!startsWithFolder(target, run.folder)) continue;
            usedLetters.insert(letter);
            report.push_back(removeDrive(letter, target)
                                 ? "removed the drive mapping " + line.substr(6, 1) + ":"
                                 : "could not remove the drive mapping " + line.substr(6, 1) + ":");
        }
    }
    // A stand-in service of that run may still be serving: its stop file
    // ends it within a moment.
    for (const std::wstring& folder : left.foldersFrom(run.folder))
        if (fileNameOf(folder) == L"_service" && left.owns(folder))
            left.writeFile(folder + L"\\stop.txt", "stop\n");
    claimWhatProgramsWrote(left, run.folder);
    const std::vector<std::string> problems = left.removeFrom(run.folder, 2 * kRemovalMilliseconds);
    if (problems.empty() && left.empty()) {
        report.push_back("removed the folders it left");
        return;
    }
    std::string why;
    for (const std::string& line : problems) why += (why.empty() ? "" : "; ") + line;
    report.push_back("could not remove everything in " + narrow(run.folder) +
                     (why.empty() ? "" : ": " + why));
}

// --- report ------------------------------------------------------------------

std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Control characters other than tab and newline become spaces, because XML 1.0 forbids
        // most of them. The cast matters: UTF-8 bytes from 80 up can be negative as char and would
        // otherwise be taken for control characters.
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

struct Result {
    std::string name;
    Outcome outcome;
    // Stays 0 for a scenario that was not begun because of an interruption.
    double seconds = 0;
};

bool writeJunit(const std::wstring& path, const std::vector<Result>& results) {
    int failures = 0, skipped = 0;
    for (const Result& r : results) {
        failures += r.outcome.kind == Outcome::fail;
        skipped += r.outcome.kind == Outcome::skip;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"kvselftest\" tests=\"" + std::to_string(results.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\">\n";
    for (const Result& r : results) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        xml += "  <testcase classname=\"kvselftest\" name=\"" + xmlText(r.name) + "\" time=\"" +
               seconds + "\"";
        if (r.outcome.kind == Outcome::pass) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n    <" + std::string(r.outcome.kind == Outcome::fail ? "failure" : "skipped") +
               " message=\"" + xmlText(r.outcome.why) + "\"/>\n  </testcase>\n";
    }
    xml += "</testsuite>\n";
    return writeOutputFile(path, xml);
}

const char kUsage[] =
    "kvselftest [--work DIR] [--launcher FILE] [--verifier DIR] [--only NAME]... [--keep]\n"
    "           [--junit FILE]\n"
    "kvselftest --list | -h | --help | --version\n"
    "\n"
    "Runs the launcher on every scenario of its table and compares what happens with\n"
    "the table. Each scenario is laid out in a folder of its own under DIR (default\n"
    "%TEMP%\\kvselftest); the launcher is kvlaunch.exe beside this program, or in\n"
    "the folder above it, unless --launcher names another. The stand-in service\n"
    "is registered for the run and removed after (per user when not elevated, per\n"
    "machine when elevated); a scenario's drive letter is mapped for the user and\n"
    "removed after. Where the launch service itself is registered, it refuses to\n"
    "run.\n"
    "\n"
    "  --only NAME     run only the scenario NAME (repeatable)\n"
    "  --keep          keep the folder of a failing scenario and print its path\n"
    "  --junit FILE    also write the results as JUnit XML\n"
    "  --verifier DIR  run the launcher under DIR\\api_verifier.exe (the API rules\n"
    "                  verifier; DIR also holds api_rules.dll): a broken rule fails\n"
    "  --list          list the scenarios and what each needs\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when a scenario failed or the run left\n"
    "something on the machine, 2 for wrong arguments, a run that could not start\n"
    "or one that broke off on an error of its own, 3 when interrupted.\n";

std::wstring fullPath(const std::wstring& path) {
    // Makes paths absolute early: the "\\?\" form takes no relative parts, and child processes run
    // with other working directories. A failed or too long result becomes an empty string.
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), 32768, full.data(), nullptr);
    full.resize(length < 32768 ? length : 0);
    return full;
}

int run(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        const auto value = [&]() -> std::wstring {
            if (i + 1 >= argc) throw std::invalid_argument(narrow(argument) + " needs a value");
            return argv[++i];
        };
        if (argument == L"-h" || argument == L"--help") {
            say(kUsage);
            return 0;
        } else if (argument == L"--version") {
            say("kvselftest " LAUNCHER_VERSION_TEXT);
            return 0;
        } else if (argument == L"--work") {
            options.work = fullPath(value());
        } else if (argument == L"--launcher") {
            options.launcher = fullPath(value());
        } else if (argument == L"--verifier") {
            options.verifier = fullPath(value());
        } else if (argument == L"--only") {
            options.only.push_back(narrow(value()));
        } else if (argument == L"--junit") {
            options.junit = fullPath(value());
        } else if (argument == L"--keep") {
            options.keep = true;
        } else if (argument == L"--list") {
            options.list = true;
        } else if (argument == L"--hold-ms") {
            // For the test that kills a run midway: waits this long in every
            // scenario before the launcher starts.
            options.holdMilliseconds = std::wcstoul(value().c_str(), nullptr, 10);
        } else if (argument == L"--break-with") {
            // For the test of a run that breaks off on an error of its own:
            // "memory" runs out of it, "fault" faults, where --hold-ms waits.
            options.breakWith = narrow(value());
            if (options.breakWith != "memory" && options.breakWith != "fault")
                throw std::invalid_argument("--break-with takes memory or fault");
        } else {
            throw std::invalid_argument("unknown argument " + narrow(argument));
        }
    }

    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kTableResource), RT_RCDATA);
    const HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) throw std::runtime_error("the scenario table is missing");
    const Json table = Json::parse(bytes, bytes + SizeofResource(nullptr, resource));
    const Json& texts = table["texts"];
    std::vector<const Json*> chosen;
    std::set<std::string> known;
    for (const Json& scenario : table["scenarios"]) {
        const std::string name = scenario["name"].get<std::string>();
        known.insert(name);
        if (options.only.empty() ||
            std::find(options.only.begin(), options.only.end(), name) != options.only.end())
            chosen.push_back(&scenario);
    }
    for (const std::string& name : options.only)
        if (known.count(name) == 0) throw std::invalid_argument("no scenario " + name);
    if (options.list) {
        for (const Json* scenario : chosen) {
            std::string line = (*scenario)["name"].get<std::string>();
            if (scenario->contains("wine_only")) line += "  [the project's tests under Wine only]";
            if (scenario->contains("windows_only")) line += "  [real Windows only]";
            if (scenario->contains("service")) line += "  [registers the stand-in service]";
            if (scenario->contains("drive")) line += "  [maps a drive letter]";
            say(line);
        }
        return 0;
    }

    const std::wstring self = folderOf(ownPath());
    // Beside it in a build folder, in the folder above it in the kit (proof\).
    if (options.launcher.empty())
        options.launcher = exists(self + L"\\kvlaunch.exe") ? self + L"\\kvlaunch.exe"
                                                            : folderOf(self) + L"\\kvlaunch.exe";
    for (const std::wstring& needed :
         {options.launcher, self + L"\\" + kInstallerName, self + L"\\" + kServiceName})
        if (!exists(needed)) throw std::runtime_error(narrow(needed) + " is missing");
    if (!options.verifier.empty() && (!exists(options.verifier + L"\\api_verifier.exe") ||
                                      !exists(options.verifier + L"\\api_rules.dll")))
        throw std::runtime_error("the verifier folder lacks api_verifier.exe or api_rules.dll");
    if (!registry.load()) throw std::runtime_error("advapi32.dll's registry calls are missing");
    // The work folder holds the run's own folder, made new under a name no
    // one can guess: by default the temporary folder (which others may
    // share: the system's, under SYSTEM), else the folder named, which
    // must be new, empty or hold only earlier runs' folders.
    const bool named = !options.work.empty();
    if (!named) {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(GetTempPathW(MAX_PATH + 1, temp.data()));
        if (temp.empty()) throw std::runtime_error("no temporary folder");
        options.work = temp;
    }
    while (options.work.size() > 3 && options.work.back() == L'\\') options.work.pop_back();
    // In its long form: %TEMP% may be given with 8.3 names, and the launcher
    // names its folder by the long one.
    {
        std::wstring longForm(32768, L'\0');
        const DWORD length = GetLongPathNameW(options.work.c_str(), longForm.data(), 32768);
        if (length != 0 && length < 32768) options.work = longForm.substr(0, length);
    }

    machine.facts = launcher::traceHeader().machine;
    // Whether a broken API rule can fail a scenario: only under the verifier.
    say("kvselftest " LAUNCHER_VERSION_TEXT ", launcher " + narrow(options.launcher) +
        (options.verifier.empty()
             ? std::string(", run directly (no --verifier: the API rules are not checked)")
             : ", under the API rules verifier (" +
                   narrow(options.verifier + L"\\api_verifier.exe") + ")"));
    say(launcher::describeMachine(machine.facts));

    std::vector<EarlierRun> earlier;
    if (!findEarlierRuns(options.work, named, earlier)) return 2;
    // The stand-in takes the real service's class and interface: on a machine
    // where they are registered, the run would replace that registration
    // and remove it after, and the other scenarios would meet the real
    // service. Only a registration that carries the token of an earlier run
    // found above is that run's, to be removed; any other refuses the run,
    // before anything is removed.
    for (bool perMachine : {false, true}) {
        Hive hive;
        hive.machine = perMachine;
        for (REGSAM view : machine.views())
            for (const std::wstring& key : kServiceKeys) {
                if (!keyExists(hive, view, key)) continue;
                const auto token = tokenOf(hive, view, key);
                if (token && journaledRegistration(earlier, hive, view, *token)) continue;
                complain("the process-launch service is registered on this machine (" +
                         hive.name() + "\\Software\\Classes, " + viewText(view) +
                         "); kvselftest registers its stand-in under the same class and "
                         "would replace it: run it where the service is not installed (a fresh "
                         "image or a snapshot)");
                return 2;
            }
    }
    std::vector<std::string> leftovers;
    for (const EarlierRun& run : earlier) cleanEarlierRun(run, leftovers);
    if (!leftovers.empty()) {
        say("an earlier run did not finish:");
        for (const std::string& line : leftovers) say("  " + line);
    }

    // The folders down to the work folder that are missing, made by this run
    // (and removed after if empty), then the run's own.
    {
        std::vector<std::wstring> missing;
        for (std::wstring path = options.work; !path.empty() && !isRoot(path) && !exists(path);
             path = folderOf(path))
            missing.push_back(path);
        if (!missing.empty()) above.setRoot(missing.back());
        for (std::size_t i = missing.size(); i-- > 0;)
            if (!above.makeFolder(missing[i]))
                throw std::runtime_error("the work folder cannot be made");
    }
    runToken = randomToken();
    const std::wstring runFolder = options.work + L"\\" + widen(kRunFolderPrefix + runToken);
    ledger.setRoot(runFolder);
    PrivateFolder privateFolder;
    if (!ledger.makeFolder(runFolder, privateFolder.attributes()) ||
        !journal.create(runFolder + L"\\" + kMarkerName) ||
        !journal.write("run " + runToken + " pid " + std::to_string(GetCurrentProcessId())))
        throw std::runtime_error("the run's folder cannot be made in " + narrow(options.work));
    ledger.writeJournal();
    if (!ledger.recordHandle(journal.path(), journal.handle()))
        throw std::runtime_error("the run's folder cannot be written");

    std::vector<Result> results;
    std::vector<std::string> unproven;
    std::string perUserCase;
    int skippedShort = 0;
    int skippedDrive = 0;
    for (const Json* scenario : chosen) {
        const std::string name = (*scenario)["name"].get<std::string>();
        if (interrupted()) {
            results.push_back({name, {Outcome::skip, "interrupted"}});
            continue;
        }
        const ULONGLONG started = GetTickCount64();
        ScenarioRun scenarioRun(*scenario, texts, options, runFolder);
        Outcome outcome = scenarioRun.run();
        if (outcome.kind == Outcome::pass && !scenarioRun.skipped_.empty()) {
            outcome = {Outcome::skip, scenarioRun.skipped_};
            ++(scenarioRun.skipped_.rfind("8.3", 0) == 0 ? skippedShort : skippedDrive);
        }
        if (!scenarioRun.perUserCase().empty() && outcome.kind == Outcome::pass) {
            perUserCase = scenarioRun.perUserCase();
            outcome.why = perUserCase;
        }
        const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        const char* word = outcome.kind == Outcome::pass   ? "PASS "
                           : outcome.kind == Outcome::fail ? "FAIL "
                                                           : "SKIP ";
        say(word + name + (outcome.why.empty() ? "" : ": " + outcome.why));
        results.push_back({name, outcome, seconds});
    }

    // Kept folders stay; everything else of the run goes, and is then looked
    // for once more.
    const bool kept = options.keep && std::any_of(results.begin(), results.end(), [](auto& r) {
                          return r.outcome.kind == Outcome::fail;
                      });
    // A kept folder keeps its journal too: the next run in the same work
    // folder removes it as an earlier run's.
    journal.close();
    if (!kept) {
        for (const std::string& line : ledger.removeFrom(runFolder, kRemovalMilliseconds))
            say("could not remove: " + line);
        above.removeFrom(above.root(), kRemovalMilliseconds);
    }
    std::vector<std::string> left;
    for (bool perMachine : {false, true}) {
        Hive hive;
        hive.machine = perMachine;
        for (REGSAM view : machine.views())
            if (std::any_of(std::begin(kServiceKeys), std::end(kServiceKeys),
                            [&](auto& key) { return tokenOf(hive, view, key) == runToken; }))
                left.push_back("the service registration in " + hive.name() + " (" +
                               viewText(view) + ")");
    }
    for (wchar_t letter : usedLetters)
        if (!letterFree(letter)) left.push_back("drive " + narrow(std::wstring(1, letter)) + ":");
    if (!kept)
        for (const std::wstring& path : ledger.standing())
            left.push_back((exists(path) && (GetFileAttributesW(extended(path).c_str()) &
                                             FILE_ATTRIBUTE_DIRECTORY)
                                ? "the folder "
                                : "the file ") +
                           narrow(path));
    std::string leftText;
    for (const std::string& item : left) leftText += (leftText.empty() ? "" : ", ") + item;
    say("left on this machine: " + (left.empty() ? std::string("nothing") : leftText));
    int passed = 0, failed = 0, skipped = 0, wineOnly = 0, windowsOnly = 0, other = 0;
    for (const Result& r : results) {
        passed += r.outcome.kind == Outcome::pass;
        failed += r.outcome.kind == Outcome::fail;
        if (r.outcome.kind != Outcome::skip) continue;
        ++skipped;
        if (r.outcome.why.rfind(kStagedUnderWine, 0) == 0)
            ++wineOnly;
        else if (r.outcome.why.rfind("real Windows only", 0) == 0)
            ++windowsOnly;
        else
            ++other;
    }
    say("not proven by this run:");
    if (machine.wine())
        unproven.push_back(
            "Wine is not Windows: it opens paths Windows refuses, checks no access "
            "rights, and finds a running COM server without its registration");
    if (skippedShort)
        unproven.push_back("8.3 names not generated on this volume: " +
                           std::to_string(skippedShort) + " scenario skipped");
    if (skippedDrive)
        unproven.push_back("a launcher at a drive root through a DefineDosDeviceW mapping: " +
                           std::to_string(skippedDrive) + " scenarios skipped under Wine");
    if (wineOnly)
        unproven.push_back(
            std::to_string(wineOnly) +
            " scenarios stage what only Wine lets a test stage (a planted DLL that Wine "
            "prefers to its own): the project's own tests under Wine run them, and nothing "
            "on this machine is missing for them");
    if (windowsOnly)
        unproven.push_back(std::to_string(windowsOnly) + " scenario needs real Windows");
    if (!machine.elevated())
        unproven.push_back(
            "not elevated: the per-machine registration and the elevated "
            "launcher with a per-user class only were not staged");
    else if (!perUserCase.empty())
        say("  (per-user class, elevated launcher: " + perUserCase + ")");
    if (other > skippedShort + skippedDrive)
        unproven.push_back(std::to_string(other - skippedShort - skippedDrive) +
                           " more scenarios skipped (see their lines)");
    if (!machine.wow64()) unproven.push_back("32-bit Windows: the 64-bit registry view");
    for (const std::string& line : unproven) say("  " + line);
    if (!options.junit.empty() && !writeJunit(options.junit, results))
        complain("cannot write " + narrow(options.junit));
    say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
        std::to_string(skipped) + " skipped");
    if (interrupted()) return 3;
    return failed == 0 && left.empty() ? 0 : 1;
}

}  // namespace

// What is left of a run that broke off on an error: what the ledger holds
// goes, and what cannot go now is in the journal for the next run.
void endBrokenRun() {
    try {
        journal.close();
        if (!ledger.root().empty()) ledger.removeFrom(ledger.root(), kRemovalMilliseconds);
        if (!above.root().empty()) above.removeFrom(above.root(), kRemovalMilliseconds);
    } catch (...) {
    }
}

// A fault no handler caught ends the run on its error status, with a sentence
// (what it made stays in its journal for the next run to remove).
LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "kvselftest: stopped by an unexpected fault (exception 0x%08lX); run it again "
                  "to remove what it left\n",
                  static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written,
              nullptr);
    TerminateProcess(GetCurrentProcess(), 2);
    return EXCEPTION_EXECUTE_HANDLER;
}

int wmain(int argc, wchar_t** argv) {
    launcher::restrictDllSearchToSystem32();
    SetUnhandledExceptionFilter(onCrash);
    interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    cleanedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    int status = 2;
    try {
        status = run(argc, argv);
    } catch (const std::invalid_argument& error) {
        complain(error.what());
        launcher::writeStandardStream(launcher::StandardStream::error, kUsage);
    } catch (const std::bad_alloc&) {
        endBrokenRun();
        complain("out of memory: the run stopped");
    } catch (const std::exception& error) {
        endBrokenRun();
        complain(error.what());
    } catch (...) {
        endBrokenRun();
        complain("stopped by an unexpected error");
    }
    SetEvent(cleanedEvent);
    return status;
}
