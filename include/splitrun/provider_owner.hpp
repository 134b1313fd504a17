#pragma once
// An owner that pairs QvCreateObject with QvDestroyObject, for hosts that
// link the import library and for hosts that load splitrun.dll at run time.
//
// Needs C++17.
#include <cstdint>
#include <splitrun/settings_provider.hpp>
#include <type_traits>
#include <utility>

namespace splitrun {

namespace provider_owner_detail {

// An export's address as a function pointer of the wanted type; a pointer to
// another function type (GetProcAddress) goes through void(*)() so that the
// compilers accept the cast quietly.
template <typename Function, typename Address>
Function entry_cast(Address address) noexcept {
    if constexpr (std::is_pointer_v<Address> && std::is_function_v<std::remove_pointer_t<Address>>) {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    } else {
        return reinterpret_cast<Function>(address);
    }
}

}  // namespace provider_owner_detail

// The two exported functions, however the host reached them.
struct entry_points {
    create_object_fn create = nullptr;
    destroy_object_fn destroy = nullptr;
};

// Through the import library (splitrun::splitrun of the CMake package, or
// libsplitrun.dll.a / splitrun.lib). Only a host that calls this needs it.
inline entry_points linked_entry_points() noexcept {
    return {&::QvCreateObject, &::QvDestroyObject};
}

// From a library loaded at run time; `lookup` maps an export name to its
// address, for example
//   [&](const char* name) { return GetProcAddress(module, name); }
// A missing export gives a null pointer, which create() reports.
template <typename Lookup>
entry_points find_entry_points(Lookup&& lookup) {
    return {provider_owner_detail::entry_cast<create_object_fn>(lookup("QvCreateObject")),
            provider_owner_detail::entry_cast<destroy_object_fn>(lookup("QvDestroyObject"))};
}

// Owns one provider: QvCreateObject in create(), QvDestroyObject when the
// owner is reset or destroyed. Move-only. The library must stay loaded for as
// long as an owner holds a provider, so a host that loads it at run time
// declares its module handle before the owner. Destroying joins the request
// thread; reset or destroyed inside one of its provider's listeners, the
// library finishes the destruction on that thread once the callback has
// returned (settings_provider.hpp, settings_listener).
class unique_provider {
public:
    // status() of an owner that no create() made.
    static constexpr std::int32_t no_create_call = -1;

    unique_provider() noexcept = default;
    unique_provider(unique_provider&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          destroy_(std::exchange(other.destroy_, nullptr)),
          status_(other.status_) {}
    unique_provider& operator=(unique_provider&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            destroy_ = std::exchange(other.destroy_, nullptr);
            status_ = other.status_;
        }
        return *this;
    }
    unique_provider(const unique_provider&) = delete;
    unique_provider& operator=(const unique_provider&) = delete;
    ~unique_provider() { reset(); }

    // Creates the provider. On failure the owner is empty and status() gives
    // QvCreateObject's status (2, 3, or 7 when the cloud library is missing or
    // untrusted), or 3 when an entry point is missing.
    static unique_provider create(const entry_points& points = linked_entry_points()) {
        unique_provider owner;
        owner.status_ = status::invalid_argument;
        if (points.create == nullptr || points.destroy == nullptr) return owner;
        void* object = nullptr;
        owner.status_ = points.create(provider_object_name, &settings_provider_id, &object);
        if (owner.status_ == status::ok && object == nullptr) owner.status_ = status::construction_failed;
        if (owner.status_ == status::ok) {
            owner.object_ = object;
            owner.destroy_ = points.destroy;
        }
        return owner;
    }

    settings_provider* get() const noexcept { return static_cast<settings_provider*>(object_); }
    settings_provider* operator->() const noexcept { return get(); }
    settings_provider& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // The status of the create() call that made this owner; it stays after reset().
    std::int32_t status() const noexcept { return status_; }

    // Destroys the provider now (stops its request thread, unloads the maker's libraries).
    void reset() noexcept {
        if (object_ == nullptr) return;
        destroy_(provider_object_name, std::exchange(object_, nullptr));
        destroy_ = nullptr;
    }

private:
    void* object_ = nullptr;
    destroy_object_fn destroy_ = nullptr;
    std::int32_t status_ = no_create_call;
};

}  // namespace splitrun
