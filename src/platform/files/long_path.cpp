/*
 * Splits a path into a root, already in prefixed form, and a list of components, then joins them
 * again. find_start tells the kinds of path apart; extended_length_path takes the root from the
 * path or the current folder and applies the folder's components before the path's own. The
 * components stay views into the caller's two strings until compose copies them, so both strings
 * must outlive the call. loadable_path goes the other way and takes the prefix off when the result
 * is short enough.
 */
#include "platform/files/long_path.hpp"

#include <vector>

namespace splitrun {

namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view nt_prefix = L"\\??\\";
constexpr std::wstring_view share_prefix = L"\\\\?\\UNC\\";

bool is_separator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t upper(wchar_t c) noexcept {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool has_drive(std::wstring_view path) noexcept {
    return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':';
}

enum class shape { given, drive, drive_relative, share, rooted, relative, invalid };

// Where a path starts: its root in the prefixed form and what follows it.
struct start {
    shape kind = shape::invalid;
    std::wstring root;  // "\\?\C:\" or "\\?\UNC\server\share\", for a drive or a share
    // Upper case, so that "d:" and "D:" compare equal; 0 for a share, which therefore matches no
    // drive-relative path.
    wchar_t drive = 0;
    std::wstring_view rest;
};

// Cuts the text up to the next separator and drops that one separator. Repeated separators come
// out as empty components ("a\\b" gives "a", "", "b"), but a single trailing one leaves no trace.
std::wstring_view take_component(std::wstring_view& text) noexcept {
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::wstring_view component = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    return component;
}

// "server\share\rest", as it follows the two separators or "UNC\".
start share_start(std::wstring_view text) {
    const std::wstring_view server = take_component(text);
    const std::wstring_view share = take_component(text);
    // Without both names there is no root to hold on to, and the default kind, invalid, makes the
    // caller return an empty path.
    if (server.empty() || share.empty()) return {};
    std::wstring root(share_prefix);
    root += server;
    root += L'\\';
    root += share;
    root += L'\\';
    return {shape::share, std::move(root), 0, text};
}

start drive_start(std::wstring_view text) {
    std::wstring root(verbatim_prefix);
    root += text[0];
    root += L":\\";
    // The rest still begins with the separator after the colon; it yields an empty component,
    // which apply_components skips.
    return {shape::drive, std::move(root), upper(text[0]), text.substr(2)};
}

// The part after "\\.\" or "\\?\": a drive, a share, or some other device.
start device_start(std::wstring_view text) {
    // A drive counts only when it is the whole name or a separator follows; "\\.\C:name" stays a
    // device path.
    if (has_drive(text) && (text.size() == 2 || is_separator(text[2]))) return drive_start(text);
    if (text.size() > 3 && upper(text[0]) == L'U' && upper(text[1]) == L'N' && upper(text[2]) == L'C' &&
        is_separator(text[3]))
        return share_start(text.substr(4));
    return {shape::given, {}, 0, {}};
}

start find_start(std::wstring_view path) {
    if (path.empty()) return {};
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        if (path.size() >= 4 && (path[2] == L'.' || path[2] == L'?') && is_separator(path[3]))
            return device_start(path.substr(4));
        return share_start(path.substr(2));
    }
    if (has_drive(path)) {
        if (path.size() > 2 && is_separator(path[2])) return drive_start(path);
        return {shape::drive_relative, {}, upper(path[0]), path.substr(2)};
    }
    if (is_separator(path[0])) return {shape::rooted, {}, 0, path.substr(1)};
    return {shape::relative, {}, 0, path};
}

// Applies the components of `text` to `parts`; true when the last one it
// added is still the last part (the one whose trailing dots and spaces go).
bool apply_components(std::vector<std::wstring_view>& parts, std::wstring_view text) {
    bool added_last = false;
    while (!text.empty()) {
        const std::wstring_view component = take_component(text);
        if (component.empty() || component == L".") {
            // An empty component is just an extra separator and leaves the answer as it was; a "."
            // ends the path differently, so in "a.\." the "a." keeps its dot.
            added_last = component.empty() ? added_last : false;
        } else if (component == L"..") {
            // With no parts left, ".." does nothing, so "C:\..\a" stays on the drive as "a".
            if (!parts.empty()) parts.pop_back();
            added_last = false;
        } else {
            parts.push_back(component);
            added_last = true;
        }
    }
    return added_last;
}

// The root already ends in a separator, so one goes only between parts, and no parts at all give
// the bare root.
std::wstring compose(const std::wstring& root, const std::vector<std::wstring_view>& parts) {
    std::wstring path = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) path += L'\\';
        path += parts[i];
    }
    return path;
}

}  // namespace

std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder) {
    // Only the backslash spelling is returned here; "//?/C:/a" goes on to find_start and is
    // cleaned up.
    if (path.substr(0, verbatim_prefix.size()) == verbatim_prefix ||
        path.substr(0, nt_prefix.size()) == nt_prefix)
        return std::wstring(path);
    const start own = find_start(path);
    if (own.kind == shape::invalid) return {};
    if (own.kind == shape::given) return std::wstring(path);

    std::wstring root = own.root;
    std::vector<std::wstring_view> parts;
    if (own.kind == shape::rooted || own.kind == shape::relative || own.kind == shape::drive_relative) {
        const start base = find_start(current_folder);
        if (base.kind != shape::drive && base.kind != shape::share) {
            if (own.kind != shape::drive_relative) return {};
            root = drive_start(path).root;  // no current folder: the drive's root
        } else if (own.kind == shape::drive_relative && base.drive != own.drive) {
            root = drive_start(path).root;
        } else {
            root = base.root;
            // A rooted path keeps only the folder's drive or share. Otherwise the folder's parts
            // go in first, so that ".." can remove them: "..\x. " against "C:\w" drops "w" and
            // ends as "\\?\C:\x".
            if (own.kind != shape::rooted) apply_components(parts, base.rest);
        }
    }
    // take_component hides a single trailing separator, so the path's last character is checked
    // too: "a.\" keeps its dot, "a." loses it.
    const bool strip_last = apply_components(parts, own.rest) && !is_separator(path.back());
    if (strip_last) {
        std::wstring_view& last = parts.back();
        while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.remove_suffix(1);
        // A name made only of dots and spaces, such as "...", vanishes whole; an empty part would
        // leave a trailing separator.
        if (last.empty()) parts.pop_back();
    }
    return compose(root, parts);
}

namespace {

constexpr std::size_t max_plain_path = 259;  // MAX_PATH less its terminator

// "\\?\C:\dir\x.dll" as "C:\dir\x.dll", "\\?\UNC\host\share\x.dll" as
// "\\host\share\x.dll"; empty for any other form.
std::wstring plain_form(std::wstring_view path) {
    // The share prefix begins with the drive form's prefix, but what follows it is a server name,
    // so it gets its two leading separators back.
    if (path.substr(0, share_prefix.size()) == share_prefix)
        return L"\\\\" + std::wstring(path.substr(share_prefix.size()));
    if (path.substr(0, verbatim_prefix.size()) == verbatim_prefix &&
        has_drive(path.substr(verbatim_prefix.size())) && path.size() > verbatim_prefix.size() + 2 &&
        is_separator(path[verbatim_prefix.size() + 2]))
        return std::wstring(path.substr(verbatim_prefix.size()));
    return {};
}

}  // namespace

std::wstring loadable_path(std::wstring_view final, std::wstring_view short_form) {
    // The long form is tried first; an empty short form has no plain form and is passed over.
    for (const std::wstring_view form : {final, short_form}) {
        const std::wstring plain = plain_form(form);
        if (!plain.empty() && plain.size() <= max_plain_path) return plain;
    }
    return std::wstring(final);
}

}  // namespace splitrun
