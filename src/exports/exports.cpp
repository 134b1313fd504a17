// The library's two exported functions. No exception leaves them.
#include <cwchar>
#include <splitrun/settings_provider.hpp>

#include "diagnostics/log_writer.hpp"
#include "provider/interface_query.hpp"
#include "provider/operation_guard.hpp"
#include "provider/settings_provider_impl.hpp"

namespace {

constexpr char create_tag[] = "[SPLITRUN] :: QvCreateObject() - ";

bool is_provider_name(const wchar_t* name) noexcept {
    return std::wcscmp(name, splitrun::provider_object_name) == 0;
}

}  // namespace

extern "C" std::int32_t SPLITRUN_CALL QvCreateObject(const wchar_t* name, const splitrun::interface_id* id,
                                                     void** object) {
    using namespace splitrun;
    diagnostics::start_tracing();
    if (name == nullptr || object == nullptr || id == nullptr) return status::invalid_argument;
    if (!is_provider_name(name)) return status::unknown_object;
    // QvDestroyObject takes the provider's own address, which only the
    // provider's ids give: the status interface is reached from a provider.
    const bool provider_id = offers_interface(*id);
    std::int32_t result = status::construction_failed;
    run_guarded(create_tag, "Exception building object", [&] {
        settings_provider_impl* provider = settings_provider_impl::create();
        const interface_id requested = *id;
        void* offered = provider_id ? provider->query_interface(requested) : nullptr;
        if (offered == nullptr) {
            settings_provider_impl::destroy(provider);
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
    // QvCreateObject hands out the provider interface alone, which shares the
    // object's address (the status interface, reached from it, does not). The
    // destructor stops the request thread through its own guarded operation
    // and releases the clients, none of which throws. From one of the
    // provider's listeners its request thread finishes the destruction once
    // the callback has returned.
    splitrun::settings_provider_impl::destroy(
        static_cast<splitrun::settings_provider_impl*>(static_cast<splitrun::settings_provider*>(object)));
}
