#pragma once
// The log's folders from QVLogging down to the run folder, each checked through a handle on the folder
// itself and held by it until the log file exists. A held folder can be neither renamed nor deleted (nor
// so swapped for a link): the handle lists the folder and shares no deletion, and Windows checks sharing
// only against data, execute and delete access, so a handle for attributes alone would deny nothing.
#include <windows.h>

#include <cstddef>
#include <string_view>

#include "diagnostics/log_path.hpp"
#include "diagnostics/run_folder_security.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun::diagnostics {

// Room for a folder's real path: "\\?\" or "\\?\UNC\" before a log path of up to 259 characters, or a
// longer place that the folder above QVLogging leads to.
inline constexpr std::size_t real_path_capacity = 1024;

struct real_path {
    wchar_t text[real_path_capacity];
    std::size_t length = 0;
    std::wstring_view view() const noexcept { return {text, length}; }
};

class folder_chain {
public:
    // Learns where the folder above the chain really is; whatever leads there is the machine's business.
    bool start(const log_path& above) noexcept;

    // Creates a folder of the chain, or takes the one that is there, and holds it. A folder this call
    // created gets the not-indexed attribute when asked; one made by someone else keeps its own.
    bool add_shared(const log_path& path, bool not_indexed) noexcept;

    // Makes the run folder new with the given security; false as well when the name is taken (the
    // caller then tries the next) or when what is found there after making it is not the process's own.
    bool add_run_folder(const log_path& path, run_folder_security& security, bool& name_taken) noexcept;

    // Creates the file `path` new in the last folder held, for writing, shared for reading only; it must
    // turn out to lie in that very folder, or nothing is returned.
    unique_file create_file(const log_path& path) noexcept;

    std::size_t held() const noexcept { return count_; }

private:
    bool hold(const log_path& path, DWORD access) noexcept;

    static constexpr std::size_t depth = 4;  // QVLogging, CstLogs, the executable's folder, the run folder
    unique_file held_[depth];
    std::size_t count_ = 0;
    real_path last_{};
};

}  // namespace splitrun::diagnostics
