#include "run/module_path.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

TEST(ModulePath, SplitsTheOwnPathAtItsLastBackslash) {
    const struct {
        std::u16string path;
        const char* directory;
        const char* fileName;
    } cases[] = {
        {u"C:\\Packages\\prefix-17-acme-de.exe", "C:\\Packages", "prefix-17-acme-de.exe"},
        {u"\\\\?\\C:\\a b\\x.exe", "\\\\?\\C:\\a b", "x.exe"},
        {u"C:\\x.exe", "C:", "x.exe"},
        // A slash is no separator for the launcher's own path.
        {u"C:\\dir/x.exe", "C:", "dir/x.exe"},
        {u"x.exe", "x.exe", "x.exe"},
        {u"C:\\dir\\", "C:\\dir", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(moduleDirectory(c.path)), c.directory) << toUtf8(c.path);
        EXPECT_EQ(toUtf8(moduleFileName(c.path)), c.fileName) << toUtf8(c.path);
    }
}

}  // namespace
}  // namespace launcher
