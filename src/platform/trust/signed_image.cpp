#include "platform/trust/signed_image.hpp"

#include <algorithm>
#include <limits>

#include "platform/pe/authenticode.hpp"
#include "platform/system/system_handles.hpp"

namespace splitrun {

namespace {

bool hash_piece(const bcrypt_api& api, BCRYPT_HASH_HANDLE hash, std::span<const std::byte> piece) noexcept {
    constexpr std::size_t most = std::numeric_limits<ULONG>::max();
    while (!piece.empty()) {
        const std::size_t count = std::min(piece.size(), most);
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(piece.data()));
        if (api.hash_data(hash, bytes, static_cast<ULONG>(count), 0) != 0) return false;
        piece = piece.subspan(count);
    }
    return true;
}

}  // namespace

bool cng_digest(const wchar_t* algorithm, std::span<const std::span<const std::byte>> pieces,
                std::vector<BYTE>& digest) noexcept {
    const bcrypt_api& api = bcrypt();
    if (api.error != 0 || algorithm == nullptr) return false;
    unique_cng_algorithm provider;
    if (api.open_algorithm_provider(provider.put(), algorithm, nullptr, 0) != 0) return false;
    DWORD length = 0;
    ULONG written = 0;
    if (api.get_property(provider.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                         &written, 0) != 0 ||
        length == 0)
        return false;
    unique_cng_hash hash;
    if (api.create_hash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0) != 0) return false;
    for (const auto& piece : pieces)
        if (!hash_piece(api, hash.get(), piece)) return false;
    try {
        digest.resize(length);
    } catch (...) {
        return false;
    }
    return api.finish_hash(hash.get(), digest.data(), length, 0) == 0;
}

std::string compare_with_signed_digest(std::span<const std::byte> file, const trust::signed_digest& vouched) {
    if (vouched.algorithm == nullptr || vouched.value.empty())
        return "the digest that its signature signs cannot be read";
    std::vector<pe::file_span> spans;
    if (std::string problem = pe::authenticode_spans(file, spans); !problem.empty()) return problem;
    std::vector<std::span<const std::byte>> pieces;
    pieces.reserve(spans.size());
    for (const pe::file_span& span : spans)
        pieces.push_back(
            file.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size)));
    std::vector<BYTE> digest;
    if (!cng_digest(vouched.algorithm, pieces, digest)) return "its digest cannot be computed";
    if (digest != vouched.value) return "it changed while it was checked: its digest is not the signed one";
    return {};
}

}  // namespace splitrun
