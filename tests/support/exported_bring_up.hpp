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
