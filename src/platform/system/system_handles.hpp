#pragma once
// Owners of the CNG and WinTrust handles, given back through the tables of
// system_apis.hpp.
#include "platform/system/system_apis.hpp"
#include "platform/system/unique_handle.hpp"

namespace splitrun {

namespace handle_closers {
// Through the process's table: every table binds the one bcrypt.dll of the
// system folder, so it holds the same functions as the table that made the
// handle. A handle exists only once some table was bound; the check keeps a
// table that failed to bind from ever being called.
inline void close_algorithm_provider(BCRYPT_ALG_HANDLE algorithm) noexcept {
    if (bcrypt().error == 0) bcrypt().close_algorithm_provider(algorithm, 0);
}
inline void destroy_key(BCRYPT_KEY_HANDLE key) noexcept {
    if (bcrypt().error == 0) bcrypt().destroy_key(key);
}
inline void destroy_hash(BCRYPT_HASH_HANDLE hash) noexcept {
    if (bcrypt().error == 0) bcrypt().destroy_hash(hash);
}
}  // namespace handle_closers

using unique_cng_algorithm = unique_handle<BCRYPT_ALG_HANDLE, &handle_closers::close_algorithm_provider>;
using unique_cng_key = unique_handle<BCRYPT_KEY_HANDLE, &handle_closers::destroy_key>;
using unique_cng_hash = unique_handle<BCRYPT_HASH_HANDLE, &handle_closers::destroy_hash>;

// The WinTrust handles are given back through the table that made them, which
// tests script: the handle carries it.
struct catalog_admin {
    const wintrust_api* api = nullptr;
    HCATADMIN handle = nullptr;
    bool operator==(const catalog_admin&) const = default;
};
// A catalog context the enumeration handed out, which is ours to release
// once we stop enumerating (the enumeration releases the one it is passed).
struct catalog_context {
    const wintrust_api* api = nullptr;
    HCATADMIN admin = nullptr;
    HCATINFO catalog = nullptr;
    bool operator==(const catalog_context&) const = default;
};

namespace handle_closers {
inline void release_catalog_admin(catalog_admin admin) noexcept {
    admin.api->release_context(admin.handle, 0);
}
inline void release_catalog_context(catalog_context context) noexcept {
    context.api->release_catalog_context(context.admin, context.catalog, 0);
}
}  // namespace handle_closers

using unique_catalog_admin = unique_handle<catalog_admin, &handle_closers::release_catalog_admin>;
using unique_catalog_context = unique_handle<catalog_context, &handle_closers::release_catalog_context>;

}  // namespace splitrun
