#include "manifest/manifest_tags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "platform/utf8.h"

namespace launcher {
namespace {

// The fuzz targets' dictionary is written by hand: every tag of the package
// files, opening and closing, must be among its words.
TEST(ManifestTags, FuzzDictionaryHoldsEveryTag) {
    std::ifstream dictionary(LAUNCHER_SOURCE_DIR "/fuzz/launcher.dict");
    ASSERT_TRUE(dictionary.is_open());
    std::set<std::string> words;
    const std::regex entry(R"re(^\w+="(.*)"\s*$)re");
    std::smatch match;
    for (std::string line; std::getline(dictionary, line);)
        if (std::regex_match(line, match, entry)) words.insert(match[1]);

    std::vector<std::u16string_view> tags{kCredentialsTag};
    for (const ManifestTagInfo& info : kManifestTags) tags.push_back(info.text);
    for (const std::u16string_view tag : tags) {
        const std::string opening = utf8FromUtf16(tag);
        const std::string closing = "</" + opening.substr(1);
        EXPECT_TRUE(words.contains(opening)) << opening << " is missing from launcher.dict";
        EXPECT_TRUE(words.contains(closing)) << closing << " is missing from launcher.dict";
    }
}

// Each tag of the list is found by its identifier, and none shares a text.
TEST(ManifestTags, EveryRowIsFoundByItsTag) {
    std::set<std::u16string_view> texts;
    for (const ManifestTagInfo& info : kManifestTags) {
        EXPECT_EQ(manifestTagInfo(info.tag), &info);
        EXPECT_TRUE(texts.insert(info.text).second) << utf8FromUtf16(info.text);
        EXPECT_TRUE(info.text.starts_with(u"<") && info.text.ends_with(u">"));
    }
    EXPECT_EQ(manifestTagInfo(ManifestTag::none), nullptr);
    EXPECT_TRUE(manifestTagText(ManifestTag::none).empty());
}

}  // namespace
}  // namespace launcher
