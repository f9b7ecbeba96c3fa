#include "kvmedia/launcher_check.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace launcher::kvmedia {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::u16string_view kOriginalNameKey = u"OriginalFilename";
constexpr std::u16string_view kLauncherName = u"kvlaunch.exe";

class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

    bool has(std::size_t offset, std::size_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    std::uint32_t u16(std::size_t offset) const { return byte(offset) | (byte(offset + 1) << 8); }
    std::uint32_t u32(std::size_t offset) const { return u16(offset) | (u16(offset + 2) << 16); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint32_t byte(std::size_t offset) const {
        return static_cast<unsigned char>(bytes_[offset]);
    }
    std::string_view bytes_;
};

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

// The file offset of `rva`, when a section holds `size` bytes there.
std::optional<std::size_t> fileOffset(const std::vector<Section>& sections, std::uint32_t rva,
                                      std::uint32_t size) {
    for (const Section& section : sections) {
        const std::uint64_t start = section.virtualAddress;
        const std::uint64_t end = start + std::max(section.virtualSize, section.rawSize);
        if (rva >= start && std::uint64_t{rva} + size <= end &&
            std::uint64_t{rva} - start + size <= section.rawSize)
            return std::size_t{section.rawOffset} + (rva - section.virtualAddress);
    }
    return std::nullopt;
}

// The UTF-16 text at `offset` equals `text`.
bool textAt(const Bytes& bytes, std::size_t offset, std::u16string_view text) {
    if (!bytes.has(offset, 2 * text.size())) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (bytes.u16(offset + 2 * i) != text[i]) return false;
    return true;
}

// The version block's OriginalFilename value is kvlaunch.exe: the key, its
// terminating NUL, padding to a 32-bit boundary, then the value.
bool versionNamesLauncher(const Bytes& bytes, std::size_t start, std::size_t size) {
    for (std::size_t at = start; at + 2 * kOriginalNameKey.size() <= start + size; at += 2) {
        if (!textAt(bytes, at, kOriginalNameKey)) continue;
        std::size_t value = at + 2 * kOriginalNameKey.size() + 2;
        while ((value - start) % 4 != 0) value += 2;
        if (textAt(bytes, value, kLauncherName) && bytes.has(value + 2 * kLauncherName.size(), 2) &&
            bytes.u16(value + 2 * kLauncherName.size()) == 0)
            return true;
    }
    return false;
}

// The data of the first resource of type RT_VERSION: type, name, language.
std::optional<std::pair<std::size_t, std::size_t>> versionResource(
    const Bytes& bytes, const std::vector<Section>& sections, std::uint32_t resourceRva,
    std::uint32_t resourceSize) {
    const std::optional<std::size_t> base = fileOffset(sections, resourceRva, resourceSize);
    if (!base) return std::nullopt;
    std::size_t directory = *base;
    std::optional<std::uint32_t> wantedId = kVersionResourceType;
    for (int level = 0; level < 3; ++level) {
        if (!bytes.has(directory, 16)) return std::nullopt;
        const std::size_t named = bytes.u16(directory + 12);
        const std::size_t ids = bytes.u16(directory + 14);
        std::optional<std::uint32_t> next;
        for (std::size_t i = 0; i < named + ids; ++i) {
            const std::size_t entry = directory + 16 + 8 * i;
            if (!bytes.has(entry, 8)) return std::nullopt;
            const std::uint32_t id = bytes.u32(entry);
            if (wantedId && ((id & 0x80000000u) != 0 || id != *wantedId)) continue;
            next = bytes.u32(entry + 4);
            break;
        }
        if (!next) return std::nullopt;
        wantedId.reset();
        const std::uint32_t offset = *next & 0x7FFFFFFFu;
        if (offset >= resourceSize) return std::nullopt;
        if (level < 2) {
            if ((*next & 0x80000000u) == 0) return std::nullopt;
            directory = *base + offset;
            continue;
        }
        if ((*next & 0x80000000u) != 0 || !bytes.has(*base + offset, 16)) return std::nullopt;
        const std::uint32_t dataRva = bytes.u32(*base + offset);
        const std::uint32_t dataSize = bytes.u32(*base + offset + 4);
        const std::optional<std::size_t> data = fileOffset(sections, dataRva, dataSize);
        if (!data) return std::nullopt;
        return std::make_pair(*data, std::size_t{dataSize});
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> notTheLauncher(std::string_view content) {
    const Bytes bytes(content);
    if (!bytes.has(0, 64) || content.substr(0, 2) != "MZ")
        return "is not a Windows executable (it does not start with \"MZ\")";
    const std::size_t pe = bytes.u32(0x3C);
    if (!bytes.has(pe, 24) || content.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return "is not a Windows executable (no PE header where its DOS header points)";
    const std::size_t sectionCount = bytes.u16(pe + 6);
    const std::size_t optionalSize = bytes.u16(pe + 20);
    const std::size_t optional = pe + 24;
    if (bytes.u16(pe + 4) != kMachineI386 || !bytes.has(optional, 2) ||
        bytes.u16(optional) != kPe32Magic)
        return "is not a 32-bit (PE32, i386) executable";
    if (optionalSize < 96 + 8 * (kResourceDirectory + 1) || !bytes.has(optional, optionalSize))
        return "is shorter than its headers say";
    if (bytes.u16(optional + 68) != kSubsystemGui)
        return "is not a Windows GUI program (the launcher has no console)";
    std::vector<Section> sections;
    const std::size_t table = optional + optionalSize;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = table + 40 * i;
        if (!bytes.has(at, 40)) return "is shorter than its headers say";
        Section section{bytes.u32(at + 12), bytes.u32(at + 8), bytes.u32(at + 20),
                        bytes.u32(at + 16)};
        if (!bytes.has(section.rawOffset, section.rawSize))
            return "is shorter than its headers say";
        sections.push_back(section);
    }
    const std::size_t resourceEntry = optional + 96 + 8 * kResourceDirectory;
    const std::uint32_t resourceRva = bytes.u32(resourceEntry);
    const std::uint32_t resourceSize = bytes.u32(resourceEntry + 4);
    const auto version = resourceRva == 0
                             ? std::nullopt
                             : versionResource(bytes, sections, resourceRva, resourceSize);
    if (!version) return "has no version resource";
    if (!versionNamesLauncher(bytes, version->first, version->second))
        return "has a version resource that does not name it kvlaunch.exe";
    return std::nullopt;
}

}  // namespace launcher::kvmedia
