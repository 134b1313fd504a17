#pragma once
// One run of a fault-injection loop over a host's bring-up through the
// exports, for the programs that link the library's code and its exports
// with the failing allocator (natively and under Wine).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <splitrun/settings_provider.hpp>

#include "support/failing_allocator.hpp"

namespace splitrun::testing {

// What a host does to bring a provider up: the folder, the identifiers and the
// interval, a listener, reporting, a refreshing read (and the change event it
// reports), the ids; then the listener goes and the request thread stops.
inline void bring_up_as_a_host(settings_provider& p, const wchar_t* folder, const char* api_key,
                               settings_listener& listener, string_list& ids, string& value) {
    p.set_storage_path(folder);
    p.set_app_id("app-1");
    p.set_app_version("1.0");
    p.set_anon_id("anon");
    p.set_update_interval(3'600'000);
    p.add_listener(&listener);
    p.enable_tolva_report(api_key, "event-app");
    p.get_value("a", value, 0);
    p.get_testcase_ids(ids);
    p.remove_listener(&listener);
    p.stop_request_thread();
}

// Creates a provider and brings it up with allocation `n` failing: no
// exception may reach the host. Whatever failed, a provider that was made
// then does all of it once more and reads `name` as `expected` from what it
// holds; its destruction arms nothing again.
inline void bring_up_through_exports_failing_at(std::size_t n,
                                                const std::function<void(settings_provider*)>& bring_up,
                                                const char* name, const char* expected) {
    namespace faults = allocation_faults;
    void* object = nullptr;
    faults::arm(n);
    try {
        const std::int32_t created = QvCreateObject(provider_object_name, &settings_provider_id, &object);
        if (created == status::ok)
            bring_up(static_cast<settings_provider*>(object));
        else
            EXPECT_EQ(object, nullptr);
    } catch (...) {
        faults::disarm();
        ADD_FAILURE() << "an exception reached the host at allocation " << n;
    }
    faults::disarm();
    if (object == nullptr) return;
    auto* provider = static_cast<settings_provider*>(object);
    bring_up(provider);
    string value;
    EXPECT_EQ(provider->get_value(name, value, 1), status::ok) << "at allocation " << n;
    EXPECT_STREQ(value.GetText(), expected) << "at allocation " << n;
    const bool fired = faults::fired();
    QvDestroyObject(provider_object_name, object);
    EXPECT_EQ(faults::fired(), fired);
}

}  // namespace splitrun::testing
