// For tests: the bytes of a small 32-bit Windows program laid out as the
// launcher is, with one resource section holding a version block, and the
// ways to spoil it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher::inspector::testing {

struct ImageShape {
    std::uint16_t machine = 0x014C;  // i386
    std::uint16_t magic = 0x010B;    // PE32
    std::uint16_t subsystem = 2;     // GUI
    std::u16string_view productName = u"Korvalen package launcher";
    bool resources = true;
};

inline void put(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t size) {
    if (bytes.size() < at + size) bytes.resize(at + size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

inline std::string launcherImage(const ImageShape& shape = {}) {
    constexpr std::size_t kPe = 0x40, kOptional = kPe + 24, kOptionalSize = 96 + 16 * 8;
    constexpr std::size_t kSectionTable = kOptional + kOptionalSize;
    constexpr std::uint32_t kRaw = 0x200, kRva = 0x1000;
    std::string bytes = "MZ";
    put(bytes, 0x3C, kPe, 4);
    bytes.resize(kPe);
    bytes += std::string("PE\0\0", 4);
    put(bytes, kPe + 4, shape.machine, 2);
    put(bytes, kPe + 6, 1, 2);  // one section
    put(bytes, kPe + 20, kOptionalSize, 2);
    put(bytes, kOptional, shape.magic, 2);
    put(bytes, kOptional + 60, kRaw, 4);  // size of the headers
    put(bytes, kOptional + 68, shape.subsystem, 2);
    put(bytes, kOptional + 92, 16, 4);

    // The resources: type 16, name 1, language 0x409, then the block.
    std::string section;
    const auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
        put(section, at + 14, 1, 2);
        put(section, at + 16, id, 4);
        put(section, at + 20, target, 4);
    };
    directory(0x00, 16, 0x80000000u | 0x18);
    directory(0x18, 1, 0x80000000u | 0x30);
    directory(0x30, 0x409, 0x48);
    std::u16string block = u"VS_VERSION_INFO";
    block += u'\0';
    block += u"ProductName";
    block += u'\0';
    block += shape.productName;
    block += u'\0';
    put(section, 0x48, kRva + 0x58, 4);
    put(section, 0x4C, static_cast<std::uint32_t>(block.size() * 2), 4);
    for (std::size_t i = 0; i < block.size(); ++i) put(section, 0x58 + 2 * i, block[i], 2);
    section.resize((section.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

    if (shape.resources) {
        put(bytes, kOptional + 96 + 2 * 8, kRva, 4);
        put(bytes, kOptional + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(section.size()), 4);
    }
    bytes.resize(kSectionTable);
    bytes += ".rsrc";
    put(bytes, kSectionTable + 8, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, kSectionTable + 12, kRva, 4);
    put(bytes, kSectionTable + 16, static_cast<std::uint32_t>(section.size()), 4);
    put(bytes, kSectionTable + 20, kRaw, 4);
    bytes.resize(kRaw, '\0');
    return bytes + section;
}

}  // namespace launcher::inspector::testing
