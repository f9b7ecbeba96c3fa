// Inputs that the fuzz targets found faults with, kept as tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "manifest/tag_line_reader.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

std::vector<WideString> readPieces(const std::string& bytes, std::size_t maxBytesPerRead) {
    FakeWindows windows;
    windows.maxBytesPerRead = maxBytesPerRead;
    windows.files[u"C:\\f.xml"] = bytes;
    TagLineReader reader(windows);
    EXPECT_TRUE(reader.open(u"C:\\f.xml"));
    std::vector<WideString> pieces;
    WideString line;
    while (reader.nextLine(line)) pieces.push_back(line);
    reader.close();
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    return pieces;
}

// tag_line_reader_fuzzer: once more than 16 ordinary bytes were left in the
// piece, the 17th byte of a run was taken for a carriage return, so every
// manifest line longer than 16 characters lost a character.
TEST(FuzzRegression, OrdinaryRunsLongerThanAChunkAreReadAsTheyStand) {
    const std::string found =
        "nsta<<OEM>r\xFF\xFF\xFF\x7F"
        "9\x06"
        "9";
    for (std::size_t readSize : {std::size_t{1}, std::size_t{16}, std::size_t{73}, SIZE_MAX})
        EXPECT_EQ(readPieces(found, readSize), std::vector<WideString>{widen(found)}) << readSize;

    for (std::size_t length = 1; length <= 258; ++length) {
        std::string line;
        for (std::size_t i = 0; i < length; ++i) line += static_cast<char>(0x1B + i % 0xE5);
        for (std::size_t readSize : {std::size_t{7}, SIZE_MAX}) {
            EXPECT_EQ(readPieces(line + "\n", readSize),
                      std::vector<WideString>{widen(line + "\n")})
                << "length " << length << ", reads of " << readSize;
        }
    }
}

TEST(FuzzRegression, ManifestLinesLongerThanAChunkNameTheInstaller) {
    FakeWindows windows;
    windows.addPackageFile(u"korvalen-17-acme-de\\kvatoms.xml",
                           "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
                           "<DPCodeName>LongerThanSixteen</DPCodeName>\n");
    const char16_t* argv[] = {u"prefix-17-acme-de.exe", nullptr};
    EXPECT_EQ(runLauncher(1, argv, windows), 0);
    ASSERT_EQ(windows.startedInstallers.size(), 1u);
    EXPECT_EQ(windows.startedInstallers[0].file, "C:\\Packages\\setup\\setup.exe");
    EXPECT_EQ(windows.startedInstallers[0].arguments,
              " /dp LongerThanSixteen /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
}

}  // namespace
}  // namespace launcher
