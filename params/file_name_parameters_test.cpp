#include "params/file_name_parameters.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

struct FileNameCase {
    std::u16string fileName;
    bool applies;
    std::u16string oid{}, brand{}, locale{};
};

const FileNameCase kFileNames[] = {
    {u"prefix-17-acme-de.exe", true, u"17", u"acme", u"de"},
    {u"prefix-17-acme-de-AT.exe", true, u"17", u"acme", u"de-AT"},
    {u"prefix-17-acme-de.AT.exe", true, u"17", u"acme", u"de.AT"},
    {u"prefix-17-acme-de.exe.bak", true, u"17", u"acme", u"de.exe"},
    {u"PREFIX-17-ACME-DE.EXE", true, u"17", u"ACME", u"DE"},
    {u"-17-acme-de.exe", true, u"17", u"acme", u"de"},
    {u"prefix-17-acme-de.", true, u"17", u"acme", u"de"},
    {u"pre.fix-17-acme-de.exe", true, u"17", u"acme", u"de"},
    {u"p-1 2-a b-c d.e f", true, u"1 2", u"a b", u"c d"},
    // Empty segments are taken as they are.
    {u"prefix--acme-de.exe", true, u"", u"acme", u"de"},
    {u"prefix-17--de.exe", true, u"17", u"", u"de"},
    {u"prefix-17-acme-.exe", true, u"17", u"acme", u""},
    {u"---.exe", true, u"", u"", u""},
    // Too few dashes, no dot, or the last dot before the third dash.
    {u"prefix-17-acme.exe", false},
    {u"prefix-17.exe", false},
    {u"launcher.exe", false},
    {u"prefix-17-acme-de", false},
    {u"pre.fix-17-acme-de", false},
    {u"prefix-17.x-acme-de", false},
    {u"prefix-17-acme.de-AT", false},
    {u"", false},
};

TEST(FileNameParameters, Patterns) {
    for (const FileNameCase& c : kFileNames) {
        SCOPED_TRACE(toUtf8(c.fileName));
        LaunchRequest request;
        applyFileNameParameters(request, c.fileName);
        if (c.applies) {
            EXPECT_EQ(toUtf8(request.oid), toUtf8(c.oid));
            EXPECT_EQ(toUtf8(request.brand), toUtf8(c.brand));
            EXPECT_EQ(toUtf8(request.locale), toUtf8(c.locale));
        } else {
            EXPECT_TRUE(request.oid.empty());
            EXPECT_TRUE(request.brand.empty());
            EXPECT_TRUE(request.locale.empty());
        }
        EXPECT_TRUE(request.dp.empty());
        EXPECT_TRUE(request.args.empty());
    }
}

// Built from its parts, a name reads back as the same parameters exactly when
// no "-" that the reader splits at comes before the locale and the extension
// holds no "." (the locale may hold both).
TEST(FileNameParameters, BuiltNameReadsBackItsParameters) {
    struct Case {
        std::u16string name;  // built from the parts after it
        std::u16string prefix;
        FileNameParameters parts;
        std::u16string extension;
        std::optional<FileNameParameters> readInstead{};  // nothing: `parts` come back
    };
    const Case cases[] = {
        {u"prefix-17-acme-de.exe", u"prefix", {u"17", u"acme", u"de"}, u"exe"},
        {u"prefix-17-acme-de-AT.exe", u"prefix", {u"17", u"acme", u"de-AT"}, u"exe"},
        {u"prefix-17-acme-de.AT..exe", u"prefix", {u"17", u"acme", u"de.AT."}, u"exe"},
        {u"pre.fix-1.7-ac.me-de.EXE", u"pre.fix", {u"1.7", u"ac.me", u"de"}, u"EXE"},
        {u"p-1 2-\u00e4 \u03a3-c\\d.e f", u"p", {u"1 2", u"\u00e4 \u03a3", u"c\\d"}, u"e f"},
        // Empty parts stay empty, the extension included.
        {u"---.exe", u"", {u"", u"", u""}, u"exe"},
        {u"prefix--acme-de.", u"prefix", {u"", u"acme", u"de"}, u""},
        // A "-" before the locale moves every part after it along; a "." in
        // the extension ends the locale later.
        {u"pre-fix-17-acme-de.exe",
         u"pre-fix",
         {u"17", u"acme", u"de"},
         u"exe",
         FileNameParameters{u"fix", u"17", u"acme-de"}},
        {u"prefix-1-7-acme-de.exe",
         u"prefix",
         {u"1-7", u"acme", u"de"},
         u"exe",
         FileNameParameters{u"1", u"7", u"acme-de"}},
        {u"prefix-17-ac-me-de.exe",
         u"prefix",
         {u"17", u"ac-me", u"de"},
         u"exe",
         FileNameParameters{u"17", u"ac", u"me-de"}},
        {u"prefix-17-acme-de.exe.bak",
         u"prefix",
         {u"17", u"acme", u"de"},
         u"exe.bak",
         FileNameParameters{u"17", u"acme", u"de.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        const WideString name = fileNameWithParameters(c.prefix, c.parts, c.extension);
        EXPECT_EQ(toUtf8(name), toUtf8(c.name));
        // Whatever its parts, a built name has its three dashes before its
        // last dot: it always carries parameters.
        const std::optional<FileNameParameters> read = parseFileNameParameters(name);
        ASSERT_TRUE(read.has_value());
        const FileNameParameters& expected = c.readInstead ? *c.readInstead : c.parts;
        EXPECT_EQ(toUtf8(read->oid), toUtf8(expected.oid));
        EXPECT_EQ(toUtf8(read->brand), toUtf8(expected.brand));
        EXPECT_EQ(toUtf8(read->locale), toUtf8(expected.locale));
        const bool dashBeforeLocale =
            (c.prefix + c.parts.oid + c.parts.brand).find(u'-') != WideString::npos;
        EXPECT_EQ(!c.readInstead.has_value(),
                  !dashBeforeLocale && c.extension.find(u'.') == WideString::npos);
    }
    EXPECT_EQ(toUtf8(fileNameWithParameters(u"prefix", {u"17", u"acme", u"de"})),
              "prefix-17-acme-de.exe");
}

// Every name the launcher reads parameters from is the one built from what
// it read, its prefix and its extension.
TEST(FileNameParameters, ReadNameIsBuiltBackFromItsParts) {
    for (const FileNameCase& c : kFileNames) {
        SCOPED_TRACE(toUtf8(c.fileName));
        const std::optional<FileNameParameters> read = parseFileNameParameters(c.fileName);
        ASSERT_EQ(read.has_value(), c.applies);
        if (!read) continue;
        const WideString prefix = c.fileName.substr(0, c.fileName.find(u'-'));
        const WideString extension = c.fileName.substr(c.fileName.rfind(u'.') + 1);
        EXPECT_EQ(toUtf8(fileNameWithParameters(prefix, *read, extension)), toUtf8(c.fileName));
    }
}

TEST(FileNameParameters, CommandLineBrandAndLocaleWin) {
    struct Case {
        std::u16string brand, locale;
        std::u16string expectedBrand, expectedLocale;
    };
    const Case cases[] = {
        {u"x", u"", u"x", u"de"},
        {u"", u"fr", u"acme", u"fr"},
        {u"x", u"fr", u"x", u"fr"},
        {u"", u"", u"acme", u"de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.brand) + "/" + toUtf8(c.locale));
        LaunchRequest request;
        request.brand = c.brand;
        request.locale = c.locale;
        request.dp = u"cmd";
        request.args = u"a";
        applyFileNameParameters(request, u"prefix-17-acme-de.exe");
        EXPECT_EQ(toUtf8(request.oid), "17");
        EXPECT_EQ(toUtf8(request.brand), toUtf8(c.expectedBrand));
        EXPECT_EQ(toUtf8(request.locale), toUtf8(c.expectedLocale));
        EXPECT_EQ(toUtf8(request.dp), "cmd");
        EXPECT_EQ(toUtf8(request.args), "a");
    }
}

TEST(FileNameParameters, NameOffPatternKeepsCommandLineValues) {
    LaunchRequest request;
    request.brand = u"x";
    request.locale = u"fr";
    applyFileNameParameters(request, u"prefix-17-acme.exe");
    EXPECT_TRUE(request.oid.empty());
    EXPECT_EQ(toUtf8(request.brand), "x");
    EXPECT_EQ(toUtf8(request.locale), "fr");
}

}  // namespace
}  // namespace launcher
