#pragma once
// A replacement's steps run in one place for both platforms; each platform's
// file layer supplies the temporary file they work on, through the system's
// calls or, in a test, through calls it records or simulates.
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_io.hpp"

namespace splitrun {

// The open temporary of one replacement: the sink the document is written
// into, then its flush and its rename while it is still open. Destroying it
// removes the file unless it was renamed.
class replacement_temporary : public content_sink {
public:
    ~replacement_temporary() override = default;

    // The name it was created under, as the namer gave it.
    virtual const std::wstring& path() const noexcept = 0;
    // Writes what the sink gathered and flushes the file to disk.
    virtual std::optional<file_error> flush() = 0;
    // Gives the still-open file the name `target`, replacing a file of that name.
    virtual std::optional<file_error> rename_onto(const std::wstring& target) = 0;
};

// Where a replacement's temporaries come from: one platform's file layer over
// one set of system calls.
class replacement_files {
public:
    // Creates the temporary of a replacement of `target` under the names
    // `namer` gives, trying another name while one is taken. Null when none
    // could be created, with `error` saying why.
    virtual std::unique_ptr<replacement_temporary> create_temporary(const std::wstring& target,
                                                                    const temporary_namer& namer,
                                                                    file_error& error) const = 0;

protected:
    ~replacement_files() = default;
};

// This platform's file layer over the system's own calls.
const replacement_files& platform_replacement_files() noexcept;

}  // namespace splitrun
