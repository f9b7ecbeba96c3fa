#include "inspector/launcher_image.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/report_text.h"

namespace launcher::inspector {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint32_t kResourceType = 16;  // the version block's resource type
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr int kMaxResourceDepth = 3;  // type, name, language

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t offset, std::size_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    std::uint32_t get(std::size_t offset, std::size_t size) const {
        std::uint32_t value = 0;
        for (std::size_t i = size; i > 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes_[offset + i - 1]);
        return value;
    }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(get(offset, 2));
    }
    std::uint32_t u32(std::size_t offset) const { return get(offset, 4); }

private:
    std::string_view bytes_;
};

struct Section {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The file offset of relative virtual address `rva`; nothing when no section
// holds it in the file.
std::optional<std::size_t> fileOffset(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const Section& s : sections) {
        const std::uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span &&
            rva - s.virtualAddress < s.rawSize)
            return std::size_t{s.rawOffset} + (rva - s.virtualAddress);
    }
    return std::nullopt;
}

// The first data entry below the resource directory entry for `type`.
std::optional<std::string_view> versionBlock(std::string_view bytes, const Reader& in,
                                             const std::vector<Section>& sections,
                                             std::uint32_t resourceRva) {
    const std::optional<std::size_t> base = fileOffset(sections, resourceRva);
    if (!base) return std::nullopt;
    std::size_t directory = *base;
    for (int depth = 0; depth < kMaxResourceDepth; ++depth) {
        if (!in.has(directory, 16)) return std::nullopt;
        const std::size_t named = in.u16(directory + 12);
        const std::size_t count = named + in.u16(directory + 14);
        std::optional<std::uint32_t> next;
        for (std::size_t i = 0; i < count && !next; ++i) {
            const std::size_t entry = directory + 16 + i * 8;
            if (!in.has(entry, 8)) return std::nullopt;
            const std::uint32_t id = in.u32(entry);
            if (depth == 0 && (i < named || id != kResourceType)) continue;
            next = in.u32(entry + 4);
        }
        if (!next) return std::nullopt;
        const bool subdirectory = (*next & 0x80000000u) != 0;
        const std::size_t offset = *base + (*next & 0x7FFFFFFFu);
        if (subdirectory) {
            directory = offset;
            continue;
        }
        if (depth != kMaxResourceDepth - 1 || !in.has(offset, 8)) return std::nullopt;
        const std::optional<std::size_t> data = fileOffset(sections, in.u32(offset));
        const std::uint32_t size = in.u32(offset + 4);
        if (!data || !in.has(*data, size)) return std::nullopt;
        return bytes.substr(*data, size);
    }
    return std::nullopt;
}

bool holdsProductName(std::string_view block) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < block.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(block[i]) |
                                      static_cast<unsigned char>(block[i + 1]) << 8);
    return text.find(kLauncherProductName) != std::u16string::npos;
}

std::string firstBytes(std::string_view bytes) {
    std::u16string text;
    for (const char c : bytes.substr(0, 8)) text += static_cast<unsigned char>(c);
    return quotedForReport(text);
}

}  // namespace

std::optional<std::string> launcherImageProblem(std::string_view bytes) {
    if (bytes.empty()) return "is empty (0 bytes)";
    const Reader in(bytes);
    if (!bytes.starts_with("MZ"))
        return "is no Windows program: it starts with " + firstBytes(bytes) + ", not \"MZ\"";
    const std::string notWhole = "is " + std::to_string(bytes.size()) + " bytes, too short for ";
    if (!in.has(0x3C, 4)) return notWhole + "the headers of a Windows program";
    const std::size_t pe = in.u32(0x3C);
    if (!in.has(pe, 24)) return notWhole + "the headers of a Windows program";
    if (bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return std::string("is a DOS program, not a Windows one");
    if (in.u16(pe + 4) != kMachineI386) return std::string("is not a 32-bit x86 program");
    const std::size_t sectionCount = in.u16(pe + 6);
    const std::size_t optionalSize = in.u16(pe + 20);
    const std::size_t optional = pe + 24;
    if (!in.has(optional, std::max<std::size_t>(optionalSize, 96)))
        return notWhole + "the headers of a Windows program";
    if (in.u16(optional) != kPe32Magic) return std::string("is not a 32-bit (PE32) program");
    if (in.u16(optional + 68) != kSubsystemGui)
        return std::string("is not a windowed (GUI) program, as the launcher is");
    const std::uint32_t directoryCount = in.u32(optional + 92);
    const auto directory = [&](std::size_t index) -> std::pair<std::uint32_t, std::uint32_t> {
        const std::size_t at = optional + 96 + index * 8;
        if (index >= directoryCount || at + 8 > optional + optionalSize || !in.has(at, 8))
            return {0, 0};
        return {in.u32(at), in.u32(at + 4)};
    };

    std::vector<Section> sections;
    const std::size_t table = optional + optionalSize;
    std::size_t described = in.u32(optional + 60);  // SizeOfHeaders
    if (!in.has(table, sectionCount * kSectionHeaderSize))
        described = std::max(described, table + sectionCount * kSectionHeaderSize);
    for (std::size_t i = 0; i < sectionCount && in.has(table + i * kSectionHeaderSize, 40); ++i) {
        const std::size_t at = table + i * kSectionHeaderSize;
        const Section s{in.u32(at + 12), in.u32(at + 8), in.u32(at + 20), in.u32(at + 16)};
        if (s.rawSize != 0)
            described = std::max<std::size_t>(described, std::size_t{s.rawOffset} + s.rawSize);
        sections.push_back(s);
    }
    // The signature's certificates lie after the sections, by file offset.
    const auto [certificates, certificatesSize] = directory(kCertificateDirectory);
    if (certificatesSize != 0)
        described = std::max<std::size_t>(described, std::size_t{certificates} + certificatesSize);
    if (bytes.size() < described)
        return "is " + std::to_string(bytes.size()) + " bytes, shorter than the " +
               std::to_string(described) + " its headers describe (a cut-off copy)";

    const auto [resources, resourcesSize] = directory(kResourceDirectory);
    const std::optional<std::string_view> block =
        resourcesSize != 0 ? versionBlock(bytes, in, sections, resources) : std::nullopt;
    if (!block || !holdsProductName(*block))
        return "is a Windows program without the launcher's version block (product name " +
               quotedForReport(kLauncherProductName) + ")";
    return std::nullopt;
}

}  // namespace launcher::inspector
