// The exported factory as a host sees it: through the real DLL, with nothing
// but the public header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_library.hpp"

namespace {

using splitrun::interface_id;
namespace status = splitrun::status;

void* const untouched = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5eed5eed));

class factory_test : public ::testing::Test {
protected:
    splitrun::testing::host_library library;

    void destroy(void* object) { library.destroy(splitrun::provider_object_name, object); }
};

interface_id with_low_half_changed(interface_id id) {
    id.data1 ^= 1;  // bytes 0-3 belong to the low half
    return id;
}

interface_id with_high_half_changed(interface_id id) {
    id.data4[7] ^= 0x80;
    return id;
}

struct rejected_call {
    const char* what;
    const wchar_t* name;
    interface_id id;
    bool null_id;
    std::int32_t expected;
};

TEST_F(factory_test, rejected_calls_leave_the_out_pointer_untouched) {
    const interface_id unknown = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const rejected_call cases[] = {
        {"null name", nullptr, splitrun::settings_provider_id, false, status::invalid_argument},
        {"null id", splitrun::provider_object_name, {}, true, status::invalid_argument},
        {"prefix of the name", L"splitruns_settings_provide", splitrun::settings_provider_id, false,
         status::unknown_object},
        {"name with more characters", L"splitruns_settings_provider2", splitrun::settings_provider_id, false,
         status::unknown_object},
        {"name in other case", L"Splitruns_Settings_Provider", splitrun::settings_provider_id, false,
         status::unknown_object},
        {"empty name", L"", splitrun::settings_provider_id, false, status::unknown_object},
        {"unknown id", splitrun::provider_object_name, unknown, false, status::interface_not_offered},
        {"provider id with another low half", splitrun::provider_object_name,
         with_low_half_changed(splitrun::settings_provider_id), false, status::interface_not_offered},
        {"base id with another low half", splitrun::provider_object_name,
         with_low_half_changed(splitrun::base_interface_id), false, status::interface_not_offered},
        {"provider id with another high half", splitrun::provider_object_name,
         with_high_half_changed(splitrun::settings_provider_id), false, status::interface_not_offered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* out = untouched;
        EXPECT_EQ(library.create(c.name, c.null_id ? nullptr : &c.id, &out), c.expected);
        EXPECT_EQ(out, untouched);
    }
}

TEST_F(factory_test, null_out_pointer_is_rejected_even_with_a_valid_name_and_id) {
    EXPECT_EQ(library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, nullptr),
              status::invalid_argument);
}

TEST_F(factory_test, both_ids_answer_with_the_object_itself) {
    for (const interface_id& id : {splitrun::settings_provider_id, splitrun::base_interface_id}) {
        void* object = nullptr;
        ASSERT_EQ(library.create(splitrun::provider_object_name, &id, &object), status::ok);
        ASSERT_NE(object, nullptr);
        auto* base = static_cast<IQvBaseInterface*>(object);
        EXPECT_EQ(base->query_interface(splitrun::settings_provider_id), object);
        EXPECT_EQ(base->query_interface(splitrun::base_interface_id), object);
        EXPECT_EQ(base->query_interface(with_low_half_changed(splitrun::base_interface_id)), nullptr);
        EXPECT_EQ(base->query_interface(with_high_half_changed(splitrun::settings_provider_id)), nullptr);
        destroy(object);
    }
}

TEST_F(factory_test, the_id_is_read_as_bytes_in_guid_layout) {
    // The provider id as a host holding a raw 16-byte array would pass it.
    const unsigned char bytes[16] = {0x76, 0x80, 0xe3, 0xd2, 0x44, 0xe3, 0xfb, 0xbf,
                                     0xe5, 0x46, 0xe1, 0x7a, 0xf8, 0x8a, 0x2a, 0x6d};
    interface_id id;
    std::memcpy(&id, bytes, sizeof id);
    void* object = nullptr;
    ASSERT_EQ(library.create(splitrun::provider_object_name, &id, &object), status::ok);
    destroy(object);
}

TEST_F(factory_test, two_providers_live_side_by_side) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, &first),
              status::ok);
    ASSERT_EQ(library.create(splitrun::provider_object_name, &splitrun::base_interface_id, &second),
              status::ok);
    EXPECT_NE(first, second);
    destroy(first);
    auto* survivor = static_cast<IQvBaseInterface*>(second);
    EXPECT_EQ(survivor->query_interface(splitrun::settings_provider_id), second);
    destroy(second);
}

TEST_F(factory_test, destroy_ignores_a_wrong_name_and_a_null_object) {
    void* object = nullptr;
    ASSERT_EQ(library.create(splitrun::provider_object_name, &splitrun::settings_provider_id, &object),
              status::ok);
    library.destroy(nullptr, object);
    library.destroy(L"splitruns_settings_provider ", object);
    library.destroy(L"SPLITRUNS_SETTINGS_PROVIDER", object);
    library.destroy(splitrun::provider_object_name, nullptr);
    // Still alive and answering; destroyed for real only now.
    auto* provider = static_cast<splitrun::settings_provider*>(object);
    EXPECT_EQ(provider->query_interface(splitrun::base_interface_id), object);
    destroy(object);
}

}  // namespace
