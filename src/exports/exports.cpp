// The library's two exported functions. No exception leaves them.
#include <cstring>
#include <cwchar>
#include <new>
#include <splitrun/settings_provider.hpp>

#include "diagnostics/log_writer.hpp"
#include "provider/operation_guard.hpp"
#include "provider/settings_provider_impl.hpp"

namespace {

constexpr char create_tag[] = "[SPLITRUN] :: QvCreateObject() - ";

bool is_provider_name(const wchar_t* name) noexcept {
    return std::wcscmp(name, splitrun::provider_object_name) == 0;
}

// The provider's storage is zero-filled before its constructor runs, and
// released again if the constructor throws.
splitrun::settings_provider_impl* build_provider() {
    void* storage = ::operator new(sizeof(splitrun::settings_provider_impl));
    std::memset(storage, 0, sizeof(splitrun::settings_provider_impl));
    try {
        return new (storage) splitrun::settings_provider_impl();
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

void destroy_provider(splitrun::settings_provider_impl* provider) noexcept {
    provider->~settings_provider_impl();
    ::operator delete(provider);
}

}  // namespace

extern "C" std::int32_t SPLITRUN_CALL QvCreateObject(const wchar_t* name, const splitrun::interface_id* id,
                                                     void** object) {
    using namespace splitrun;
    diagnostics::start_tracing();
    if (name == nullptr || object == nullptr || id == nullptr) return status::invalid_argument;
    if (!is_provider_name(name)) return status::unknown_object;
    std::int32_t result = status::construction_failed;
    run_guarded(create_tag, "Exception building object", [&] {
        settings_provider_impl* provider = build_provider();
        const interface_id requested = *id;
        void* offered = provider->query_interface(requested);
        if (offered == nullptr) {
            destroy_provider(provider);
            result = status::interface_not_offered;
            return;
        }
        *object = offered;
        result = status::ok;
    });
    return result;
}

extern "C" void SPLITRUN_CALL QvDestroyObject(const wchar_t* name, void* object) {
    if (name == nullptr || !is_provider_name(name) || object == nullptr) return;
    // Every interface the library hands out shares the object's address. The
    // destructor stops the request thread through its own guarded operation
    // and releases the clients, none of which throws.
    destroy_provider(static_cast<splitrun::settings_provider_impl*>(static_cast<IQvBaseInterface*>(object)));
}
