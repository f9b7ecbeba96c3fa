// For tests: kvinspect's host over the scripted fake Windows.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inspector/cli.h"
#include "platform/testing/fake_windows.h"

namespace launcher::inspector::testing {

// A Windows-like host over the scripted fake: its COM and registry those of
// the fake (the registration check runs), or none, as on Linux.
class TestHost final : public InspectorHost {
public:
    WideString own = u"C:\\Tools\\kvinspect.exe";
    std::map<WideString, std::vector<WideString>> listings;  // the directories that exist
    std::map<WideString, std::vector<WideString>> folders;   // their folders, when any
    FakeWindows windows;
    std::string out;
    std::string err;
    bool withSystem = true;

    WideString ownPath() override { return own; }
    bool isSeparator(char16_t c) const override { return c == u'\\' || c == u'/'; }
    std::optional<WideString> absoluteDirectory(const WideString& given) override {
        WideString directory = given;
        while (!directory.empty() && directory.back() == u'\\') directory.pop_back();
        if (listings.count(directory) == 0) return std::nullopt;
        return directory;
    }
    std::optional<std::vector<WideString>> fileNames(const WideString& directory) override {
        if (unlistable.count(directory) != 0) return std::nullopt;
        return listings.at(directory);
    }
    std::string listingFailure() const override { return "Permission denied"; }
    std::set<WideString> unlistable;  // directories that exist but do not list
    std::optional<std::vector<WideString>> folderNames(const WideString& directory) override {
        return folders[directory];
    }
    FileReader& files() override { return windows; }
    WindowsInterface* system() override { return withSystem ? &windows : nullptr; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { err += utf8; }
};

}  // namespace launcher::inspector::testing
