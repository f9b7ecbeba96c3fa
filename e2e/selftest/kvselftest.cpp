// kvselftest.exe: proves the launcher on the Windows it runs on. It lays out
// every scenario of the scenario table (e2e/scenarios.json, built in as a
// resource) in a fresh folder, starts the launcher on it with the scenario's
// raw command line, and holds the full exit code, what the recording
// installer wrote about its start and what the stand-in launch service was
// asked against the table. Everything it changes on the machine (its work
// folder, the service's class registration, a drive letter) is written to a
// marker file in its work folder before it is made and removed after, also
// after Ctrl+C; a run that was killed is cleaned up by the next one.
#include <windows.h>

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
int _dowildcard = 0;
}

namespace {

using Json = nlohmann::json;

constexpr int kTableResource = 100;
constexpr DWORD kLaunchMilliseconds = 60000;
constexpr DWORD kServerMilliseconds = 30000;
const wchar_t kMarkerName[] = L"kvselftest-run.txt";
const wchar_t kInstallerName[] = L"recording_installer.exe";
const wchar_t kServiceName[] = L"fake_launch_service.exe";
const std::wstring kClassId = launcher::bracedId(launcher::kLaunchServiceClassText);
const std::wstring kInterfaceId = launcher::bracedId(launcher::kProcessLaunchServiceText);
const wchar_t kLibraryId[] = L"{CD875282-2BFE-4380-B8D3-3732E735D2A1}";
// The system's marshaller for interfaces described by a type library.
const wchar_t kTypeLibraryMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

// --- text ----------------------------------------------------------------

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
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
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::wstring backslashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring fileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string lastErrorText(DWORD error) { return "error " + std::to_string(error); }

// --- files -----------------------------------------------------------------

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), 32768));
    return path;
}

// The run's own file operations take every path in the "\\?\" form: the
// scenarios lay out files past 260 characters (CreateDirectoryW takes
// plain paths of 248 at most), which the launcher must not open but the
// layout must write. The paths here are full and hold no "." or "..".
std::wstring extended(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// A drive ("C:", "C:\") or a share ("\\server\share"), which is never made.
bool isRoot(const std::wstring& path) {
    if (path.size() <= 3) return true;
    if (path.rfind(L"\\\\", 0) != 0) return false;
    return std::count(path.begin() + 2, path.end(), L'\\') <= 1;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolders(const std::wstring& path) {
    if (path.empty() || isRoot(path) || exists(path)) return true;
    if (!makeFolders(folderOf(path))) return false;
    return CreateDirectoryW(extended(path).c_str(), nullptr) ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

bool writeBytes(const std::wstring& path, const std::string& bytes) {
    if (!makeFolders(folderOf(path))) return false;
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

bool copyFile(const std::wstring& from, const std::wstring& to) {
    return makeFolders(folderOf(to)) &&
           CopyFileW(extended(from).c_str(), extended(to).c_str(), FALSE);
}

// Removes a folder with everything in it; true when it is gone.
bool removeTree(const std::wstring& path) {
    const std::wstring full = extended(path);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(full.c_str())
                                                            : DeleteFileW(full.c_str());
    }
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((full + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(full.c_str()) != FALSE;
}

// --- the registry, through advapi32 loaded from System32 -----------------

struct Registry {
    decltype(&::RegCreateKeyExW) createKey = nullptr;
    decltype(&::RegSetValueExW) setValue = nullptr;
    decltype(&::RegOpenKeyExW) openKey = nullptr;
    decltype(&::RegCloseKey) closeKey = nullptr;
    LSTATUS(WINAPI* deleteKeyEx)(HKEY, LPCWSTR, REGSAM, DWORD) = nullptr;
    decltype(&::RegEnumKeyExW) enumKey = nullptr;

    bool load() {
        const HMODULE module = launcher::systemLibrary(L"advapi32.dll");
        return launcher::resolve(module, "RegCreateKeyExW", createKey) &&
               launcher::resolve(module, "RegSetValueExW", setValue) &&
               launcher::resolve(module, "RegOpenKeyExW", openKey) &&
               launcher::resolve(module, "RegCloseKey", closeKey) &&
               launcher::resolve(module, "RegDeleteKeyExW", deleteKeyEx) &&
               launcher::resolve(module, "RegEnumKeyExW", enumKey);
    }
};

Registry registry;

// Where the stand-in service is registered: per user or per machine, and
// which registry views.
struct Hive {
    bool machine = false;
    std::vector<REGSAM> views;  // KEY_WOW64_32KEY, KEY_WOW64_64KEY; 0 on 32-bit Windows

    HKEY root() const { return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
    std::string name() const { return machine ? "HKLM" : "HKCU"; }
};

std::string viewText(REGSAM view) {
    return view == 0 ? "its only registry view"
                     : "the " + std::string(view == KEY_WOW64_64KEY ? "64" : "32") + "-bit view";
}

std::string viewName(REGSAM view) {
    return view == KEY_WOW64_64KEY ? "64" : view == KEY_WOW64_32KEY ? "32" : "only";
}

bool setKey(const Hive& hive, REGSAM view, const std::wstring& path, const wchar_t* name,
            const std::wstring& value) {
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
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    std::vector<std::wstring> below;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];  // the longest key name, with its terminator
        DWORD length = 256;
        if (registry.enumKey(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        below.emplace_back(name, length);
    }
    registry.closeKey(key);
    bool gone = true;
    for (const std::wstring& name : below)
        gone = deleteTreeInView(hive, view, path + L"\\" + name) && gone;
    const LSTATUS status = registry.deleteKeyEx(hive.root(), full.c_str(), view, 0);
    return gone && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
}

bool deleteKey(const Hive& hive, REGSAM view, const std::wstring& parent, const std::wstring& sub) {
    return deleteTreeInView(hive, view, parent + L"\\" + sub);
}

bool keyExists(const Hive& hive, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    const std::wstring full = L"Software\\Classes\\" + path;
    if (registry.openKey(hive.root(), full.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS)
        return false;
    registry.closeKey(key);
    return true;
}

bool unregisterService(const Hive& hive, REGSAM view) {
    bool gone = deleteKey(hive, view, L"CLSID", kClassId);
    gone = deleteKey(hive, view, L"Interface", kInterfaceId) && gone;
    return deleteKey(hive, view, L"TypeLib", kLibraryId) && gone;
}

// The class with its local server, the interface with the type library's
// marshaller, and the type library (embedded in the service's executable).
bool registerService(const Hive& hive, REGSAM view, const std::wstring& server,
                     const std::wstring& serverValue) {
    const std::wstring clsid = std::wstring(L"CLSID\\") + kClassId;
    const std::wstring iid = std::wstring(L"Interface\\") + kInterfaceId;
    const std::wstring library = std::wstring(L"TypeLib\\") + kLibraryId + L"\\1.0";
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

// --- the marker: everything this run changes, written before it is made ---

class Marker {
public:
    void open(const std::wstring& root) { path_ = root + L"\\" + kMarkerName; }
    const std::wstring& path() const { return path_; }

    bool add(const std::string& line) {
        lines_.push_back(line);
        return save();
    }
    bool remove(const std::string& line) {
        lines_.erase(std::remove(lines_.begin(), lines_.end(), line), lines_.end());
        return save();
    }
    bool start() {
        lines_ = {"pid " + std::to_string(GetCurrentProcessId())};
        return save();
    }

private:
    bool save() const {
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return writeBytes(path_, text);
    }

    std::wstring path_;
    std::vector<std::string> lines_;
};

Marker marker;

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

// --- drive letters ---------------------------------------------------------

constexpr DWORD kDriveFlags = DDD_NO_BROADCAST_SYSTEM;

std::string driveMarkerLine(wchar_t letter, const std::wstring& target) {
    return "drive " + narrow(std::wstring(1, letter)) + " " + narrow(target);
}

bool letterFree(wchar_t letter) {
    if ((GetLogicalDrives() >> (letter - L'A') & 1) != 0) return false;
    wchar_t device[3] = {letter, L':', L'\0'};
    wchar_t target[1024];
    return QueryDosDeviceW(device, target, 1024) == 0;
}

// A letter that names nothing: the one asked for if it is free, else the
// last free one from Z: down.
std::optional<wchar_t> freeLetter(wchar_t wanted) {
    if (letterFree(wanted)) return wanted;
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter)
        if (letterFree(letter)) return letter;
    return std::nullopt;
}

bool removeDrive(wchar_t letter, const std::wstring& target) {
    wchar_t device[3] = {letter, L':', L'\0'};
    return DefineDosDeviceW(kDriveFlags | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device,
                            target.c_str()) != FALSE;
}

// --- the machine -------------------------------------------------------------

struct Machine {
    launcher::MachineFacts facts;
    bool wine() const { return !facts.wineVersion.empty(); }
    bool elevated() const { return facts.elevated.value_or(false); }
    bool wow64() const { return facts.wow64.value_or(false); }
    std::vector<REGSAM> views() const {
        if (wow64()) return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
        return {0};
    }
};

Machine machine;
std::set<wchar_t> usedLetters;  // the drive letters this run mapped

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
};

struct Outcome {
    enum Kind { pass, fail, skip } kind = pass;
    std::string why;
};

HANDLE interruptEvent = nullptr;
HANDLE cleanedEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    SetEvent(interruptEvent);
    // Closing the console ends the process when the handler returns: give the
    // clean-up its time first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(cleanedEvent, 4000);
    return TRUE;
}

bool interrupted() { return WaitForSingleObject(interruptEvent, 0) == WAIT_OBJECT_0; }

// The record of the recording installer: "name <n> [<text>]" lines.
std::optional<Json> readRecord(const std::wstring& path) {
    const std::optional<std::string> data = readBytes(path);
    if (!data) return std::nullopt;
    Json fields = Json::object();
    std::size_t position = 0;
    while (position < data->size()) {
        const std::size_t space = data->find(' ', position);
        const std::size_t open = data->find(" [", space == std::string::npos ? position : space);
        if (space == std::string::npos || open == std::string::npos) return std::nullopt;
        const std::string name = data->substr(position, space - position);
        const std::size_t length = std::strtoul(data->c_str() + space + 1, nullptr, 10);
        const std::size_t start = open + 2;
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
        } catch (const std::exception& error) {
            problems.push_back(std::string("the scenario could not run: ") + error.what());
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
            return "staged by the Wine driver only: " + scenario_["wine_only"].get<std::string>();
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
        std::wstring folder = folder_ + L"\\dist";
        const std::wstring relative = backslashes(widen(scenario_.value("directory", "")));
        if (scenario_.contains("pad_to")) {
            const long padTo = scenario_["pad_to"].get<long>();
            const long unpadded =
                static_cast<long>(folder.size() + (relative.empty() ? 0 : relative.size() + 1) + 1 +
                                  launcherName().size());
            long missing = padTo - unpadded;
            if (missing < 2)
                throw std::runtime_error(
                    "the work folder is too long to pad the launcher's path "
                    "to " +
                    std::to_string(padTo) + " characters");
            while (missing > 0) {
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
        if (!removeTree(folder_)) throw std::runtime_error("an old folder of it cannot be removed");
        const std::wstring folder = launcherFolder();
        if (!makeFolders(folder)) throw std::runtime_error("its folders cannot be made");
        const std::wstring self = folderOf(ownPath());
        if (!copyFile(options_.launcher, folder + L"\\" + launcherName()))
            throw std::runtime_error("the launcher cannot be copied");
        for (const auto& [path, content] : scenario_["files"].items())
            if (!writeBytes(folder + L"\\" + backslashes(widen(path)), fileBytes(content, texts_)))
                throw std::runtime_error("a package file cannot be written");
        Json installers = scenario_.value("installers", Json::array({"setup/setup.exe"}));
        const std::uint32_t code = scenario_.value("installer_exit", 0u);
        for (const Json& relative : installers) {
            const std::wstring path =
                folder + L"\\" + backslashes(widen(relative.get<std::string>()));
            installerFolders_.push_back(folderOf(path));
            if (!copyFile(self + L"\\" + kInstallerName, path) ||
                !writeBytes(folderOf(path) + L"\\exit_code.txt", hex(code) + "\n"))
                throw std::runtime_error("the recording installer cannot be copied");
        }
        std::wstring windowsFolder = folder;
        if (scenario_.contains("drive")) {
            const wchar_t wanted = widen(scenario_["drive"].get<std::string>())[0];
            const auto letter = freeLetter(wanted);
            if (!letter) throw std::runtime_error("no drive letter is free");
            // Written down before it exists, so that a killed run leaves a
            // note of it.
            marker.add(driveMarkerLine(*letter, folder));
            wchar_t device[3] = {*letter, L':', L'\0'};
            if (!DefineDosDeviceW(kDriveFlags, device, folder.c_str())) {
                marker.remove(driveMarkerLine(*letter, folder));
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
            if (!makeFolders(folder + L"\\" + relative))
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
                    "proves nothing about the 8.3 start (the Wine driver stages that)";
        }

        const Json service = scenario_.value("service", Json());
        if (service.is_object()) prepareService(service);
        if (options_.holdMilliseconds != 0)
            WaitForSingleObject(interruptEvent, options_.holdMilliseconds);
        if (interrupted()) throw std::runtime_error("interrupted");
        if (drive_ && !exists(launcherPath)) {
            // Wine keeps its drives in the prefix's dosdevices folder: a
            // mapping made by DefineDosDeviceW does not reach its files.
            if (!machine.wine())
                throw std::runtime_error("the mapped drive does not show the launcher's folder");
            skipped_ =
                "under Wine a DefineDosDeviceW mapping does not reach the files (the Wine "
                "driver maps the drive in dosdevices)";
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
        if (!copyFile(self + L"\\" + kServiceName, server_) ||
            !writeBytes(serviceFolder_ + L"\\behaviour.txt",
                        service["behaviour"].get<std::string>() + "\n"))
            throw std::runtime_error("the stand-in service cannot be copied");
        hive_.machine = machine.elevated() && service.value("hive", "") != "user";
        const std::string registration = service.value("registration", "32");
        if (registration != "none") {
            std::wstring value = L"\"" + server_ + L"\"";
            if (registration == "long") value += L" /padding:" + std::wstring(600, L'x');
            hive_.views =
                registration == "64" ? std::vector<REGSAM>{KEY_WOW64_64KEY} : machine.views();
            for (REGSAM view : hive_.views) {
                const std::string line = "registry " + hive_.name() + " " + viewName(view);
                marker.add(line);
                registered_.push_back(line);
                if (!registerService(hive_, view, server_, value))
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

    bool hasEvent(const char* name) {
        for (const Json& event : readEvents(serviceFolder_ + L"\\calls.jsonl"))
            if (event.value("event", "") == name) return true;
        return false;
    }

    void stopService(std::vector<std::string>& problems) {
        if (runningServer_ != nullptr)
            outlived_ = WaitForSingleObject(runningServer_, 0) == WAIT_TIMEOUT;
        writeBytes(serviceFolder_ + L"\\stop.txt", "stop\n");
        const ULONGLONG deadline = GetTickCount64() + kServerMilliseconds;
        for (;;) {
            events_ = readEvents(serviceFolder_ + L"\\calls.jsonl");
            std::set<long> started, ended;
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
            if (!arguments.is_null()) field("arguments", arguments);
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
        if (!drive_ || tableLetter_ == drive_) return value;
        const std::string from = narrow(std::wstring(1, tableLetter_)) + ":";
        const std::string to = narrow(std::wstring(1, drive_)) + ":";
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
        if (rulesLog_.empty()) return;
        const auto log = readBytes(rulesLog_);
        if (!log) {
            problems.push_back("the verifier wrote no log");
            return;
        }
        for (const std::string& line : linesOf(*log))
            if (line.rfind("ADVISORY ", 0) != 0) problems.push_back("rule broken: " + line);
    }

    // --- clean-up ---

    void finish(std::vector<std::string>& problems) {
        if (job_ != nullptr) {
            CloseHandle(job_);
            job_ = nullptr;
        }
        if (runningServer_ != nullptr) {
            writeBytes(serviceFolder_ + L"\\stop.txt", "stop\n");
            if (WaitForSingleObject(runningServer_, 5000) != WAIT_OBJECT_0)
                TerminateProcess(runningServer_, 1);
            CloseHandle(runningServer_);
            runningServer_ = nullptr;
        }
        for (REGSAM view : hive_.views) {
            const std::string line = "registry " + hive_.name() + " " + viewName(view);
            if (std::find(registered_.begin(), registered_.end(), line) == registered_.end())
                continue;
            if (unregisterService(hive_, view))
                marker.remove(line);
            else
                problems.push_back("the registration in " + hive_.name() + " cannot be removed");
        }
        if (drive_) {
            if (removeDrive(drive_, driveTarget_))
                marker.remove(driveMarkerLine(drive_, driveTarget_));
            else
                problems.push_back("the drive mapping cannot be removed");
        }
        if (!folder_.empty() && (problems.empty() || !options_.keep) && !removeTree(folder_))
            problems.push_back("its folder cannot be removed");
    }

public:
    std::string skipped_;

private:
    const Json& scenario_;
    const Json& texts_;
    const Options& options_;
    std::wstring root_;
    std::string name_;
    Json expect_;
    std::wstring folder_;
    std::wstring directory_;
    std::vector<std::wstring> installerFolders_;
    wchar_t drive_ = 0;
    wchar_t tableLetter_ = 0;
    std::wstring driveTarget_;
    std::wstring serviceFolder_;
    std::wstring server_;
    Hive hive_;
    std::vector<std::string> registered_;
    HANDLE runningServer_ = nullptr;
    DWORD runningPid_ = 0;
    bool outlived_ = false;
    DWORD launcherPid_ = 0;
    HANDLE job_ = nullptr;
    std::vector<Json> events_;
    std::wstring rulesLog_;
    std::string perUserCase_;
};

// --- what an earlier run left ------------------------------------------------

// Removes what the marker of a run that did not finish names; the report
// says what was found. False when another run still uses the folder.
bool cleanLeftovers(const std::wstring& root, std::vector<std::string>& report) {
    const auto text = readBytes(root + L"\\" + kMarkerName);
    if (!text) return true;
    for (const std::string& line : linesOf(*text)) {
        if (line.rfind("pid ", 0) == 0) {
            const DWORD pid = std::strtoul(line.c_str() + 4, nullptr, 10);
            const HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
            if (process != nullptr) {
                std::wstring image(32768, L'\0');
                DWORD size = 32768;
                const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                                     QueryFullProcessImageNameW(process, 0, image.data(), &size);
                CloseHandle(process);
                image.resize(running ? size : 0);
                if (running && pid != GetCurrentProcessId() &&
                    sameIgnoringCase(fileNameOf(image), fileNameOf(ownPath()))) {
                    complain("another run (process " + std::to_string(pid) + ") uses " +
                             narrow(root));
                    return false;
                }
            }
        } else if (line.rfind("registry ", 0) == 0) {
            Hive hive;
            hive.machine = line.compare(9, 4, "HKLM") == 0;
            const std::string view = line.substr(14);
            const REGSAM sam = view == "64" ? KEY_WOW64_64KEY : view == "32" ? KEY_WOW64_32KEY : 0;
            report.push_back(unregisterService(hive, sam)
                                 ? "removed the service registration (" + line.substr(9) + ")"
                                 : "could not remove the service registration (" + line.substr(9) +
                                       ")");
        } else if (line.rfind("drive ", 0) == 0 && line.size() > 8) {
            const wchar_t letter = static_cast<wchar_t>(line[6]);
            usedLetters.insert(letter);
            const std::wstring target = widen(line.substr(8));
            report.push_back(removeDrive(letter, target)
                                 ? "removed the drive mapping " + line.substr(6, 1) + ":"
                                 : "could not remove the drive mapping " + line.substr(6, 1) + ":");
        }
    }
    // A stand-in service of that run may still be serving: its stop file
    // ends it within a moment.
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((extended(root) + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring service = root + L"\\" + entry.cFileName + L"\\_service";
            if (exists(service)) writeBytes(service + L"\\stop.txt", "stop\n");
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (removeTree(root)) {
            report.push_back("removed the folders it left");
            return true;
        }
        Sleep(200);
    }
    report.push_back("could not remove everything in " + narrow(root));
    return true;
}

// --- report ------------------------------------------------------------------

std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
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
    return writeBytes(path, xml);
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
    "Exit status: 0 when nothing failed, 1 when a scenario failed, 2 for wrong\n"
    "arguments or a run that could not start, 3 when interrupted.\n";

std::wstring fullPath(const std::wstring& path) {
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
            if (scenario->contains("wine_only")) line += "  [Wine driver only]";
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
    if (options.work.empty()) {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(GetTempPathW(MAX_PATH + 1, temp.data()));
        if (temp.empty()) throw std::runtime_error("no temporary folder");
        options.work = temp + L"kvselftest";
    }
    while (options.work.size() > 3 && options.work.back() == L'\\') options.work.pop_back();

    machine.facts = launcher::traceHeader().machine;
    say("kvselftest " LAUNCHER_VERSION_TEXT ", launcher " + narrow(options.launcher));
    say(launcher::describeMachine(machine.facts));

    std::vector<std::string> leftovers;
    if (!cleanLeftovers(options.work, leftovers)) return 2;
    if (!leftovers.empty()) {
        say("an earlier run did not finish:");
        for (const std::string& line : leftovers) say("  " + line);
    }
    // The stand-in takes the real service's class and interface: on a machine
    // where they are registered, the run would replace that registration
    // and remove it after, and the other scenarios would meet the real
    // service.
    for (bool perMachine : {false, true}) {
        Hive hive;
        hive.machine = perMachine;
        for (REGSAM view : machine.views())
            if (keyExists(hive, view, std::wstring(L"CLSID\\") + kClassId) ||
                keyExists(hive, view, std::wstring(L"Interface\\") + kInterfaceId)) {
                complain("the process-launch service is registered on this machine (" +
                         hive.name() + "\\Software\\Classes, " + viewText(view) +
                         "); kvselftest registers its stand-in under the same class and "
                         "would replace it: run it where the service is not installed (a fresh "
                         "image or a snapshot)");
                return 2;
            }
    }
    if (!makeFolders(options.work)) throw std::runtime_error("the work folder cannot be made");
    // In its long form: %TEMP% may be given with 8.3 names, and the launcher
    // names its folder by the long one.
    {
        std::wstring longForm(32768, L'\0');
        const DWORD length = GetLongPathNameW(options.work.c_str(), longForm.data(), 32768);
        if (length != 0 && length < 32768) options.work = longForm.substr(0, length);
    }
    marker.open(options.work);
    if (!marker.start()) throw std::runtime_error("the work folder cannot be written");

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
        ScenarioRun scenarioRun(*scenario, texts, options, options.work);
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
    if (kept)
        DeleteFileW(extended(marker.path()).c_str());
    else
        removeTree(options.work);
    std::vector<std::string> left;
    for (bool perMachine : {false, true}) {
        Hive hive;
        hive.machine = perMachine;
        for (REGSAM view : machine.views())
            if (keyExists(hive, view, std::wstring(L"CLSID\\") + kClassId) ||
                keyExists(hive, view, std::wstring(L"Interface\\") + kInterfaceId))
                left.push_back("the service registration in " + hive.name() + " (" +
                               viewText(view) + ")");
    }
    for (wchar_t letter : usedLetters)
        if (!letterFree(letter)) left.push_back("drive " + narrow(std::wstring(1, letter)) + ":");
    if (!kept && exists(options.work)) left.push_back("the folder " + narrow(options.work));
    std::string leftText;
    for (const std::string& item : left) leftText += (leftText.empty() ? "" : ", ") + item;
    say("left on this machine: " + (left.empty() ? std::string("nothing") : leftText));
    int passed = 0, failed = 0, skipped = 0, wineOnly = 0, windowsOnly = 0, other = 0;
    for (const Result& r : results) {
        passed += r.outcome.kind == Outcome::pass;
        failed += r.outcome.kind == Outcome::fail;
        if (r.outcome.kind != Outcome::skip) continue;
        ++skipped;
        if (r.outcome.why.rfind("staged by the Wine driver", 0) == 0)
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
            " scenarios need Wine's own staging (planted DLLs): the Wine driver runs them");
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

int wmain(int argc, wchar_t** argv) {
    launcher::restrictDllSearchToSystem32();
    interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    cleanedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    int status = 2;
    try {
        status = run(argc, argv);
    } catch (const std::invalid_argument& error) {
        complain(error.what());
        launcher::writeStandardStream(launcher::StandardStream::error, kUsage);
    } catch (const std::exception& error) {
        complain(error.what());
    }
    SetEvent(cleanedEvent);
    return status;
}
