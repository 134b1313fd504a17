#include "platform/pe/authenticode.hpp"

#include <algorithm>

#include "platform/pe/pe_layout.hpp"

namespace splitrun::pe {

namespace {

// The file's stretches around the ones left out, which are sorted and lie inside the file.
std::vector<file_span> between(std::uint64_t file_size, const std::vector<file_span>& left_out) {
    std::vector<file_span> kept;
    std::uint64_t at = 0;
    for (const file_span& gap : left_out) {
        if (gap.offset > at) kept.push_back({at, gap.offset - at});
        at = std::max(at, gap.offset + gap.size);
    }
    if (file_size > at) kept.push_back({at, file_size - at});
    return kept;
}

}  // namespace

std::string authenticode_spans(std::span<const std::byte> file, std::vector<file_span>& out) {
    out.clear();
    layout image;
    if (std::string problem = read_layout(file.first(std::min(file.size(), max_header_bytes)), image);
        !problem.empty())
        return problem;
    std::vector<file_span> left_out{{image.checksum_field, 4}};
    if (image.security_entry_field != 0) left_out.push_back({image.security_entry_field, 8});
    // The table's "RVA" is its offset in the file.
    const range table = image.entry(directory::security);
    if (table.size != 0) {
        if (table.end() > file.size()) return "the certificate table lies beyond the file's end";
        if (table.rva < image.size_of_headers) return "the certificate table lies among the headers";
        left_out.push_back({table.rva, table.size});
    }
    out = between(file.size(), left_out);
    return {};
}

}  // namespace splitrun::pe
