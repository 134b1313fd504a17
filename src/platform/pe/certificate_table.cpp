#include "platform/pe/certificate_table.hpp"

#include <cstdint>

#include "platform/pe/pe_bytes.hpp"

namespace splitrun::pe {

namespace {

constexpr std::uint32_t entry_header_bytes = 8;
constexpr std::uint16_t pkcs_signed_data = 2;
constexpr std::uint8_t der_sequence = 0x30;

constexpr std::uint64_t padded(std::uint64_t length) {
    return (length + 7) & ~std::uint64_t{7};
}

// The length of the DER element at the start of `data` (header included), or
// 0 when it is not a definite-length SEQUENCE that fits in `data`.
std::uint64_t der_length(std::span<const std::byte> data) {
    std::uint8_t tag = 0, first = 0;
    if (!bytes::read(data, 0, tag) || tag != der_sequence || !bytes::read(data, 1, first)) return 0;
    std::uint64_t content = first;
    std::uint64_t header = 2;
    if (first >= 0x80) {
        const unsigned count = first & 0x7F;
        if (count == 0 || count > 4) return 0;  // indefinite length (BER), or absurdly long
        content = 0;
        for (unsigned i = 0; i < count; ++i) {
            std::uint8_t digit = 0;
            if (!bytes::read(data, header + i, digit)) return 0;
            content = (content << 8) | digit;
        }
        header += count;
    }
    return header + content <= data.size() ? header + content : 0;
}

}  // namespace

std::string check_certificate_table(std::span<const std::byte> table) {
    if (table.size() < entry_header_bytes) return "the certificate table is too small to hold an entry";
    for (std::uint64_t at = 0; at < table.size();) {
        std::uint32_t length = 0;
        std::uint16_t type = 0;
        if (!bytes::read(table, at, length) || !bytes::read(table, at + 6, type))
            return "the certificate table ends inside an entry's header";
        if (length < entry_header_bytes || length > table.size() - at)
            return "a certificate entry's length does not fit the table";
        // Other kinds of entry carry nothing Authenticode reads: data to hide.
        if (type != pkcs_signed_data)
            return "a certificate entry of type " + std::to_string(type) + ", which holds no signature";
        const std::uint64_t signature = der_length(table.subspan(at + entry_header_bytes, length - 8));
        if (signature == 0) return "a certificate entry whose signature is not a DER SEQUENCE inside it";
        if (length > padded(entry_header_bytes + signature))
            return "a certificate entry holds " + std::to_string(length - entry_header_bytes - signature) +
                   " bytes after its signature, more than padding to 8 bytes";
        // The last entry may end the table without its padding.
        at += padded(length);
    }
    return {};
}

}  // namespace splitrun::pe
