#pragma once
// Who may enter a run folder of the log: the user the process runs as, SYSTEM and the Administrators
// group, and nobody else. The log holds every request's fields and every setting value, masked by one
// XOR byte at most, and the program-data folder above it is open to every user.
#include <windows.h>

#include <cstddef>

namespace splitrun::diagnostics {

class run_folder_security {
public:
    // Builds the descriptor; ok() is false when any step failed (the folder is then not made at all).
    run_folder_security() noexcept;
    run_folder_security(const run_folder_security&) = delete;
    run_folder_security& operator=(const run_folder_security&) = delete;

    bool ok() const noexcept { return ok_; }

    // For CreateDirectoryW: an explicit, protected DACL (nothing inherited from the folders above) whose
    // entries the log file inherits.
    SECURITY_ATTRIBUTES* attributes() noexcept { return ok_ ? &attributes_ : nullptr; }

    // Whether a folder, opened with READ_CONTROL, belongs to this process: its owner is the process's
    // user or the owner its token gives new objects (the Administrators group, for an elevated process).
    // A folder of someone else's put where ours was just made fails this.
    bool owns(HANDLE folder) const noexcept;

private:
    bool build() noexcept;

    static constexpr std::size_t sid_capacity = SECURITY_MAX_SID_SIZE;
    static constexpr std::size_t acl_capacity =
        sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_capacity);

    alignas(TOKEN_USER) unsigned char user_[sizeof(TOKEN_USER) + sid_capacity] = {};
    alignas(TOKEN_OWNER) unsigned char token_owner_[sizeof(TOKEN_OWNER) + sid_capacity] = {};
    alignas(DWORD) unsigned char acl_[acl_capacity] = {};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

}  // namespace splitrun::diagnostics
