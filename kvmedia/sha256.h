// SHA-256 (FIPS 180-4), for the checksum list of a medium. Small and
// self-contained so that the Windows program needs no cryptography library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher::kvmedia {

class Sha256 {
public:
    Sha256();
    void update(const unsigned char* data, std::size_t size);
    void update(std::string_view bytes) {
        update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // The digest as 64 lower-case hexadecimal digits. Ends the hash: call once.
    std::string hexDigest();

private:
    void block(const unsigned char* data);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // in bytes
};

std::string sha256Hex(std::string_view bytes);

}  // namespace launcher::kvmedia
