#include "app/file_sample.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/file_look.h"
#include "platform/forwarding_windows.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

std::size_t readAll(WindowsInterface& seam, FileHandle file) {
    unsigned char buffer[64];
    std::size_t total = 0;
    for (std::ptrdiff_t count; (count = seam.readFile(file, buffer, sizeof buffer)) > 0;)
        total += static_cast<std::size_t>(count);
    return total;
}

// The sample is the file opened last: its first kFileLookBytes bytes however
// it is read, and the count of all it gave. Reads of a file opened before it
// and a file that does not open leave it as it is.
TEST(FileSampling, KeepsTheStartOfTheFileOpenedLast) {
    std::string big;
    for (std::size_t i = 0; i < kFileLookBytes + 88; ++i) big += static_cast<char>('a' + i % 26);
    FakeWindows windows;
    windows.maxBytesPerRead = 7;
    windows.addPackageFile(u"first.xml", "first");
    windows.addPackageFile(u"big.xml", big);
    FileSampling<ForwardingWindows> sampled(windows);
    const WideString directory = windows.launcherDirectory();
    FileOpenError error;
    const FileHandle first = sampled.openFileForReading(directory + u"\\first.xml", error);
    const FileHandle second = sampled.openFileForReading(directory + u"\\big.xml", error);
    ASSERT_NE(first, FileHandle::none);
    ASSERT_NE(second, FileHandle::none);
    EXPECT_EQ(readAll(sampled, second), big.size());
    EXPECT_EQ(readAll(sampled, first), 5u);
    EXPECT_EQ(sampled.openFileForReading(directory + u"\\missing.xml", error), FileHandle::none);
    EXPECT_EQ(sampled.sample().file, second);
    EXPECT_EQ(sampled.sample().bytesRead, big.size());
    EXPECT_EQ(sampled.sample().firstBytes, big.substr(0, kFileLookBytes));
}

}  // namespace
}  // namespace launcher
