#include "diagnostics/log_banner.hpp"

#include <cstdio>

namespace splitrun::diagnostics {

namespace {

constexpr char header_format[] =
    " ----------------------------- \n"
    ">Started at : %.4d-%.2d-%.2d %.2d:%.2d:%.2d\n"
    ">UpTime     : %u Days %.2uh %.2um %.2us :: %u ms (%u)\n"
    ">Version    : %s\n"
    " ----------------------------- \n";

constexpr char footer_format[] =
    " ----------------------------- \n"
    ">Closed  at : %.4d-%.2d-%.2d %.2d:%.2d:%.2d\n"
    ">UpTime     : %u Days %.2uh %.2um %.2us :: %u ms (%u)\n"
    "%s ----------------------------- \n";

static_assert(std::string_view(header_format).substr(0, log_header_lead.size()) == log_header_lead);

template <typename... Args>
std::size_t format_into(log_banner_buffer& banner, const char* format, Args... args) noexcept {
    const int written = std::snprintf(banner, sizeof(banner), format, args...);
    if (written < 0) {
        banner[0] = '\0';
        return 0;
    }
    // A cut banner counts only the bytes that are really in the buffer.
    return static_cast<std::size_t>(written) < sizeof(banner) ? static_cast<std::size_t>(written)
                                                              : sizeof(banner) - 1;
}

}  // namespace

std::size_t format_log_banner(log_banner_buffer& banner, log_banner_kind kind, const calendar_time& local_now,
                              std::uint32_t tick_count, const char* version) noexcept {
    const unsigned t = tick_count;
    const bool header = kind == log_banner_kind::header;
    return format_into(banner, header ? header_format : footer_format, local_now.year, local_now.month,
                       local_now.day, local_now.hour, local_now.minute, local_now.second, t / 86400000u,
                       t / 3600000u % 24u, t / 60000u % 60u, t / 1000u % 60u, t % 1000u, t,
                       header && version != nullptr ? version : "");
}

std::string format_file_version(std::uint32_t version_ms, std::uint32_t version_ls) {
    return std::to_string(version_ms >> 16) + "." + std::to_string(version_ms & 0xFFFFu) + "." +
           std::to_string(version_ls >> 16) + "." + std::to_string(version_ls & 0xFFFFu);
}

}  // namespace splitrun::diagnostics
