#include "log_reader.hpp"

#include "diagnostics/log_banner.hpp"
#include "diagnostics/log_line.hpp"
#include "diagnostics/trace_settings.hpp"

namespace splitrun::log_reader {

std::string undo_text_mode_line_ends(std::string_view stored) {
    std::string text;
    text.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Text mode inserts a CR before every LF and nowhere else, so exactly those CRs go.
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
        text += stored[i];
    }
    return text;
}

std::string text_mode_read(std::string_view stored) {
    const auto end_of_file = stored.find('\x1A');
    return undo_text_mode_line_ends(stored.substr(0, end_of_file));
}

std::optional<std::uint32_t> key_from_text(std::string_view four_characters) {
    if (four_characters.size() != 4) return std::nullopt;
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 4; ++i)
        key |= static_cast<std::uint32_t>(static_cast<unsigned char>(four_characters[i])) << (8 * i);
    return key;
}

std::uint32_t key_from_trace_file(std::string_view stored_trace_file) {
    diagnostics::trace_settings settings;
    diagnostics::apply_trace_text(settings, text_mode_read(stored_trace_file));
    return settings.log_key;
}

decoded_log decode_log(std::string_view stored, std::uint32_t log_key) {
    decoded_log decoded;
    decoded.text = undo_text_mode_line_ends(stored);
    const diagnostics::log_scrambler scrambler(log_key);
    if (scrambler.enabled()) scrambler.apply(decoded.text.data(), decoded.text.size());
    decoded.key_fits = decoded.text.find(diagnostics::log_header_lead) != std::string::npos;
    return decoded;
}

}  // namespace splitrun::log_reader
