// The members kvinspect's JSON documents write, held to the tables of
// docs/checking-a-package.md: every member a run here writes is in the
// table of its document with the type it takes, and every member a table
// names is written by one of the runs. A new member is documented where it
// is written, or this test names it. A member written only in a situation
// that none of the runs here makes is named only once it is documented ("no
// run writes it"): then add a run that makes it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "inspector/cli.h"
#include "inspector/run_explanation.h"
#include "inspector/test_launcher_image.h"
#include "platform/testing/fake_windows.h"
#include "run/run_stage.h"

namespace launcher::inspector {
namespace {

// A Windows-like host over the scripted fake, its COM and registry those of
// the fake (the registration check runs), or none, as on Linux.
class FakeHost final : public InspectorHost {
public:
    FakeWindows windows;
    std::map<WideString, std::vector<WideString>> listings;  // the directories that exist
    std::map<WideString, std::vector<WideString>> folders;
    bool withSystem = true;
    std::string out;

    WideString ownPath() override { return u"C:\\Tools\\kvinspect.exe"; }
    bool isSeparator(char16_t c) const override { return c == u'\\'; }
    std::optional<WideString> absoluteDirectory(const WideString& given) override {
        if (listings.count(given) == 0) return std::nullopt;
        return given;
    }
    std::optional<std::vector<WideString>> fileNames(const WideString& directory) override {
        return listings.at(directory);
    }
    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return folders[directory];
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return withSystem ? &windows : nullptr; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& /*utf8*/) override {}
};

const WideString kDirectory = u"D:\\Media";

std::string manifestWithAtoms(std::size_t atoms) {
    std::string text =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n"
        "<OEM>true</OEM>\n";
    for (std::size_t index = 0; index < atoms; ++index)
        text += "<atom>a" + std::to_string(index) + ".xml</atom>\n";
    return text;
}

// A medium that gives every member something to say: a package with more
// atoms than the reports tell one by one (the first of them asking for the
// user's credentials, the rest missing), a launcher without a package, a
// package folder that no launcher uses, a launcher program whose name gives
// no package.
void layOut(FakeHost& host) {
    host.listings[kDirectory] = {u"prefix-17-acme-de.exe", u"prefix-18-acme-de.exe",
                                 u"kvlaunch1.exe"};
    host.windows.files[kDirectory + u"\\kvlaunch1.exe"] = testing::launcherImage();
    host.folders[kDirectory] = {u"korvalen-17-acme-de", u"korvalen-19-acme-de", u"setup"};
    host.windows.files[kDirectory + u"\\prefix-17-acme-de.exe"] = testing::launcherImage();
    host.windows.files[kDirectory + u"\\korvalen-17-acme-de\\kvatoms.xml"] =
        manifestWithAtoms(kAtomsInDetail + 2);
    host.windows.files[kDirectory + u"\\setup\\setup.exe"] = "MZ";
    host.windows.files[kDirectory + u"\\setup\\a0.xml"] =
        "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\n";
    host.windows.files[kDirectory + u"\\korvalen-19-acme-de\\kvatoms.xml"] = manifestWithAtoms(0);
}

struct Run {
    std::vector<WideString> arguments;
    bool registered = false;  // the process-launch service
    bool withSystem = true;
    bool comFails = false;
    const char* manifest = nullptr;  // package 17's, in place of the medium's
};

// The runs, each a document: single launchers on each route, failing at the
// service and failing early, with options and without; whole media.
std::vector<std::string> documents() {
    const std::vector<WideString> single = {u"--json", u"--dir", kDirectory, u"--launcher",
                                            u"prefix-17-acme-de.exe"};
    const char* withoutCredentials =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n"
        "<atom>a1.xml</atom>\n";
    const std::vector<Run> runs = {
        {.arguments = single},
        {.arguments = single, .withSystem = false},
        {.arguments = single, .registered = true, .manifest = withoutCredentials},
        {.arguments = single, .manifest = withoutCredentials},
        {.arguments = single, .comFails = true, .manifest = withoutCredentials},
        {.arguments = {u"--json", u"--dir", kDirectory, u"--launcher", u"kvlaunch.exe", u"/oid",
                       u"17", u"/brand", u"acme", u"/locale", u"de", u"/dp", u"a b", u"/args",
                       u"-q"}},
        {.arguments = {u"--json", u"--dir", kDirectory, u"--launcher", u"prefix-17-acme-de.exe",
                       u"/oid"}},
        {.arguments = {u"--json", u"--media", kDirectory}},
        {.arguments = {u"--json", u"--media", kDirectory, u"--pattern", u"prefix-*.exe"},
         .registered = true},
    };
    std::vector<std::string> written;
    for (const Run& run : runs) {
        FakeHost host;
        layOut(host);
        host.withSystem = run.withSystem;
        if (run.registered) host.windows.registerLaunchService();
        if (run.comFails) host.windows.coInitializeResult = kEFail;
        if (run.manifest != nullptr)
            host.windows.files[kDirectory + u"\\korvalen-17-acme-de\\kvatoms.xml"] = run.manifest;
        runInspector(run.arguments, host);
        written.push_back(host.out);
    }
    // The launcher found in its directory, as the only .exe there.
    FakeHost found;
    layOut(found);
    found.listings[kDirectory] = {u"prefix-17-acme-de.exe"};
    runInspector({u"--json", u"--dir", kDirectory}, found);
    written.push_back(found.out);
    return written;
}

std::string typeOf(const Json& value) {
    if (value.is_boolean()) return "boolean";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    if (value.is_object()) return "object";
    return "null";
}

// Every member's path ("launch.serviceCall.file", array items as "[]") with
// the types it took.
void collect(const Json& value, const std::string& path,
             std::map<std::string, std::set<std::string>>& into) {
    if (!path.empty()) into[path].insert(typeOf(value));
    if (value.is_object())
        for (const auto& [key, item] : value.items())
            collect(item, path.empty() ? key : path + "." + key, into);
    if (value.is_array())
        for (const Json& item : value) collect(item, path + "[]", into);
}

struct DocumentedMember {
    std::string path;  // as written in the table
    std::regex pattern;
    std::string type;  // the JSON type the table gives it
    bool nullable = false;
};

// The rows of the table under `header`: each names one or more members in
// backquotes in its first column, "<stage>" standing for any stage's key and
// "*" for any key of an object whose keys vary; the second column starts
// with the members' type, then "or `null`" when they may be null.
std::vector<DocumentedMember> documentedMembers(const std::string& header) {
    std::string stages;
    for (const RunStageInfo& stage : kRunStages)
        stages += (stages.empty() ? "" : "|") + std::string(stage.key);
    const std::regex typeWords("^ *(string|number|boolean|object|array)( or `null`)?");
    const std::regex name("`([^`]+)`");
    std::vector<DocumentedMember> members;
    std::ifstream page(INSPECTOR_DOCS_PAGE);
    std::string line;
    bool inTable = false;
    while (std::getline(page, line)) {
        if (line == header) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---")) continue;
        if (!line.starts_with("| `")) break;
        const std::size_t split = line.find(" | ");
        const std::string names = line.substr(2, split - 2);
        std::smatch type;
        const std::string rest = line.substr(split + 3);
        if (!std::regex_search(rest, type, typeWords)) {
            ADD_FAILURE() << "no type at the start of: " << line;
            continue;
        }
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
            const std::string path = (*it)[1];
            std::string expression;
            for (std::size_t at = 0; at < path.size(); ++at) {
                if (path.compare(at, 7, "<stage>") == 0) {
                    expression += "(" + stages + ")";
                    at += 6;
                } else if (path[at] == '*') {
                    expression += "[^.\\[]+";
                } else if (path[at] == '[' || path[at] == ']' || path[at] == '.') {
                    expression += std::string("\\") + path[at];
                } else {
                    expression += path[at];
                }
            }
            members.push_back({path, std::regex(expression), type[1], type[2].matched});
        }
    }
    return members;
}

// `table`: which table, for the messages.
void expectDocumented(const std::map<std::string, std::set<std::string>>& written,
                      const std::string& header, const std::string& table) {
    const std::vector<DocumentedMember> members = documentedMembers(header);
    ASSERT_FALSE(members.empty()) << "no table under " << header;
    std::map<std::string, std::set<std::string>> typesOf;  // by documented path
    for (const auto& [path, types] : written) {
        const DocumentedMember* documented = nullptr;
        for (const DocumentedMember& member : members)
            if (std::regex_match(path, member.pattern)) documented = &member;
        if (documented == nullptr) {
            ADD_FAILURE() << path << " is written but not in " << table;
            continue;
        }
        typesOf[documented->path].insert(types.begin(), types.end());
    }
    for (const DocumentedMember& member : members) {
        const auto found = typesOf.find(member.path);
        if (found == typesOf.end()) {
            ADD_FAILURE() << member.path << " is in " << table << " but no run writes it";
            continue;
        }
        std::set<std::string> allowed{member.type};
        if (member.nullable) allowed.insert("null");
        for (const std::string& type : found->second)
            EXPECT_TRUE(allowed.count(type) != 0)
                << member.path << " is written as " << type << ", documented as " << member.type
                << (member.nullable ? " or null" : "");
    }
}

TEST(JsonMembers, EveryMemberWrittenIsDocumentedWithItsTypeAndEveryDocumentedOneWritten) {
    std::map<std::string, std::set<std::string>> single, media;
    for (const std::string& text : documents()) {
        const Json document = Json::parse(text);
        collect(document, "", document.contains("launchers") ? media : single);
    }
    expectDocumented(single, "| member | type |", "the JSON table");
    expectDocumented(media, "| `--media` member | type |", "the --media JSON table");
}

}  // namespace
}  // namespace launcher::inspector
