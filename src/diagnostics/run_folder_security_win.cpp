#include "diagnostics/run_folder_security.hpp"
#include "platform/system/system_library.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun::diagnostics {

namespace {

// The security functions live in advapi32.dll, bound from the system folder at first use, so that the
// library's import table keeps naming kernel32 and msvcrt only.
struct security_api {
    DWORD error;
    decltype(&OpenProcessToken) open_process_token;
    decltype(&GetTokenInformation) get_token_information;
    decltype(&CreateWellKnownSid) create_well_known_sid;
    decltype(&InitializeAcl) initialize_acl;
    decltype(&AddAccessAllowedAceEx) add_access_allowed_ace;
    decltype(&InitializeSecurityDescriptor) initialize_security_descriptor;
    decltype(&SetSecurityDescriptorDacl) set_security_descriptor_dacl;
    decltype(&SetSecurityDescriptorControl) set_security_descriptor_control;
    decltype(&GetKernelObjectSecurity) get_kernel_object_security;
    decltype(&GetSecurityDescriptorOwner) get_security_descriptor_owner;
    decltype(&EqualSid) equal_sid;
};

security_api bind_security_api() noexcept {
    security_api api{};
    system_library dll(L"advapi32.dll");
    dll.bind(api.open_process_token, "OpenProcessToken");
    dll.bind(api.get_token_information, "GetTokenInformation");
    dll.bind(api.create_well_known_sid, "CreateWellKnownSid");
    dll.bind(api.initialize_acl, "InitializeAcl");
    dll.bind(api.add_access_allowed_ace, "AddAccessAllowedAceEx");
    dll.bind(api.initialize_security_descriptor, "InitializeSecurityDescriptor");
    dll.bind(api.set_security_descriptor_dacl, "SetSecurityDescriptorDacl");
    dll.bind(api.set_security_descriptor_control, "SetSecurityDescriptorControl");
    dll.bind(api.get_kernel_object_security, "GetKernelObjectSecurity");
    dll.bind(api.get_security_descriptor_owner, "GetSecurityDescriptorOwner");
    dll.bind(api.equal_sid, "EqualSid");
    api.error = dll.error();
    return api;
}

const security_api& advapi() noexcept {
    static const security_api api = bind_security_api();
    return api;
}

// An access token: empty is null.
using unique_token = unique_handle<HANDLE, &handle_closers::close_handle>;

// Full control, passed on to the log file and to anything else made inside.
bool allow(PACL acl, PSID sid) noexcept {
    return advapi().add_access_allowed_ace(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                           FILE_ALL_ACCESS, sid) != FALSE;
}

}  // namespace

run_folder_security::run_folder_security() noexcept : ok_(build()) {}

bool run_folder_security::build() noexcept {
    const security_api& api = advapi();
    if (api.error != 0) return false;
    unique_token token;
    if (!api.open_process_token(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    DWORD needed = 0;
    if (!api.get_token_information(token.get(), TokenUser, user_, sizeof user_, &needed) ||
        !api.get_token_information(token.get(), TokenOwner, token_owner_, sizeof token_owner_, &needed))
        return false;
    alignas(SID) unsigned char system_sid[sid_capacity];
    alignas(SID) unsigned char administrators_sid[sid_capacity];
    DWORD system_size = sizeof system_sid;
    DWORD administrators_size = sizeof administrators_sid;
    if (!api.create_well_known_sid(WinLocalSystemSid, nullptr, system_sid, &system_size) ||
        !api.create_well_known_sid(WinBuiltinAdministratorsSid, nullptr, administrators_sid,
                                   &administrators_size))
        return false;
    auto* acl = reinterpret_cast<PACL>(acl_);
    if (!api.initialize_acl(acl, sizeof acl_, ACL_REVISION) ||
        !allow(acl, reinterpret_cast<TOKEN_USER*>(user_)->User.Sid) || !allow(acl, system_sid) ||
        !allow(acl, administrators_sid))
        return false;
    // The descriptor points at the ACL kept in this object, not at the SIDs on the stack: an ACE holds a
    // copy of its SID.
    if (!api.initialize_security_descriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !api.set_security_descriptor_dacl(&descriptor_, TRUE, acl, FALSE) ||
        !api.set_security_descriptor_control(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
}

bool run_folder_security::owns(HANDLE folder) const noexcept {
    if (!ok_) return false;
    const security_api& api = advapi();
    alignas(SECURITY_DESCRIPTOR) unsigned char descriptor[512];
    DWORD needed = 0;
    if (!api.get_kernel_object_security(folder, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                                        &needed))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!api.get_security_descriptor_owner(descriptor, &owner, &defaulted) || owner == nullptr) return false;
    const PSID user = reinterpret_cast<const TOKEN_USER*>(user_)->User.Sid;
    const PSID default_owner = reinterpret_cast<const TOKEN_OWNER*>(token_owner_)->Owner;
    return api.equal_sid(owner, user) || api.equal_sid(owner, default_owner);
}

}  // namespace splitrun::diagnostics
