#include "params/file_name_parameters.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

struct FileNameCase {
    std::u16string fileName;
    bool applies;
    std::u16string oid{}, brand{}, locale{};
};

TEST(FileNameParameters, Patterns) {
    const FileNameCase cases[] = {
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
    for (const FileNameCase& c : cases) {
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
