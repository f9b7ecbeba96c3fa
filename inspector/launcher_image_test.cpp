#include "inspector/launcher_image.h"

#include <gtest/gtest.h>

#include "inspector/test_launcher_image.h"

namespace launcher::inspector {
namespace {

using testing::ImageShape;
using testing::launcherImage;

TEST(LauncherImage, TheLaunchersShapeIsOne) {
    EXPECT_EQ(launcherImageProblem(launcherImage()), std::nullopt);
    // A signature after the sections, where its directory says.
    std::string signed_ = launcherImage();
    const std::size_t size = signed_.size();
    testing::put(signed_, 0x58 + 96 + 4 * 8, static_cast<std::uint32_t>(size), 4);
    testing::put(signed_, 0x58 + 96 + 4 * 8 + 4, 16, 4);
    signed_.resize(size + 16, '\x01');
    EXPECT_EQ(launcherImageProblem(signed_), std::nullopt);
    EXPECT_NE(launcherImageProblem(signed_.substr(0, size + 8)), std::nullopt);
}

TEST(LauncherImage, WhatIsNotALauncherIsSaid) {
    const std::string whole = launcherImage();
    const struct {
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"", "is empty (0 bytes)"},
        {"<!DOCTYPE html><html>", "is no Windows program: it starts with \"<!DOCTYP\", not \"MZ\""},
        {"MZ\x90", "is 3 bytes, too short for the headers of a Windows program"},
        {whole.substr(0, 0x100), "is 256 bytes, too short for the headers of a Windows program"},
        {whole.substr(0, whole.size() - 1),
         "is 1023 bytes, shorter than the 1024 its headers describe (a cut-off copy)"},
        {launcherImage(ImageShape{.machine = 0x8664}), "is not a 32-bit x86 program"},
        {launcherImage(ImageShape{.magic = 0x020B}), "is not a 32-bit (PE32) program"},
        {launcherImage(ImageShape{.subsystem = 3}),
         "is not a windowed (GUI) program, as the launcher is"},
        {launcherImage(ImageShape{.productName = u"Another setup"}),
         "is a Windows program without the launcher's version block (product name \"Korvalen "
         "package launcher\")"},
        {launcherImage(ImageShape{.resources = false}),
         "is a Windows program without the launcher's version block (product name \"Korvalen "
         "package launcher\")"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> problem = launcherImageProblem(c.bytes);
        ASSERT_TRUE(problem.has_value()) << c.problem;
        EXPECT_EQ(*problem, c.problem);
    }
    std::string dos = whole;
    dos[0x40] = 'X';
    EXPECT_EQ(launcherImageProblem(dos), "is a DOS program, not a Windows one");
}

}  // namespace
}  // namespace launcher::inspector
