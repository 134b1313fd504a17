// unique_provider: every provider that QvCreateObject hands out goes back to
// QvDestroyObject exactly once, and a failed creation destroys nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <splitrun/provider_owner.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <string>
#include <utility>
#include <vector>

namespace splitrun::testing {
namespace {

// The entry points are plain function pointers, so the stand-ins record into
// one shared place that each test resets.
struct entry_record {
    std::int32_t create_status = status::ok;
    bool hand_out_null = false;
    int create_calls = 0;
    bool create_arguments_right = false;
    std::vector<void*> destroyed;
    bool destroy_names_right = true;
};

entry_record record;
fake_settings_provider providers[2];
int next_provider = 0;

std::int32_t SPLITRUN_CALL fake_create(const wchar_t* name, const interface_id* id, void** object) {
    ++record.create_calls;
    record.create_arguments_right = name != nullptr && std::wcscmp(name, provider_object_name) == 0 &&
                                    id != nullptr && std::memcmp(id, &settings_provider_id, sizeof *id) == 0;
    if (record.create_status != status::ok) return record.create_status;
    *object =
        record.hand_out_null ? nullptr : static_cast<settings_provider*>(&providers[next_provider++ % 2]);
    return status::ok;
}

void SPLITRUN_CALL fake_destroy(const wchar_t* name, void* object) {
    record.destroy_names_right = record.destroy_names_right && std::wcscmp(name, provider_object_name) == 0;
    record.destroyed.push_back(object);
}

void* address_of(int index) {
    return static_cast<settings_provider*>(&providers[index]);
}

class provider_owner : public ::testing::Test {
protected:
    void SetUp() override {
        record = entry_record{};
        next_provider = 0;
    }
    void TearDown() override { EXPECT_TRUE(record.destroy_names_right); }

    const entry_points fakes{&fake_create, &fake_destroy};
};

TEST_F(provider_owner, destroys_what_it_created_once) {
    {
        unique_provider owner = unique_provider::create(fakes);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner.status(), status::ok);
        EXPECT_TRUE(record.create_arguments_right);
        EXPECT_EQ(static_cast<void*>(owner.get()), address_of(0));
        EXPECT_EQ(&*owner, owner.get());
        EXPECT_TRUE(record.destroyed.empty());
    }
    EXPECT_EQ(record.destroyed, std::vector<void*>{address_of(0)});
}

TEST_F(provider_owner, failed_creation_destroys_nothing) {
    struct failure_case {
        const char* label;
        entry_points points;
        std::int32_t create_status;
        bool hand_out_null;
        std::int32_t expected_status;
        int expected_create_calls;
    };
    const failure_case cases[] = {
        {"construction failed", fakes, status::construction_failed, false, status::construction_failed, 1},
        {"unknown object", fakes, status::unknown_object, false, status::unknown_object, 1},
        {"ok without an object", fakes, status::ok, true, status::construction_failed, 1},
        {"no create entry", {nullptr, &fake_destroy}, status::ok, false, status::invalid_argument, 0},
        {"no destroy entry", {&fake_create, nullptr}, status::ok, false, status::invalid_argument, 0},
    };
    for (const failure_case& row : cases) {
        SCOPED_TRACE(row.label);
        record = entry_record{};
        record.create_status = row.create_status;
        record.hand_out_null = row.hand_out_null;
        {
            const unique_provider owner = unique_provider::create(row.points);
            EXPECT_FALSE(owner);
            EXPECT_EQ(owner.get(), nullptr);
            EXPECT_EQ(owner.status(), row.expected_status);
            EXPECT_EQ(record.create_calls, row.expected_create_calls);
        }
        EXPECT_TRUE(record.destroyed.empty());
    }
}

TEST_F(provider_owner, move_hands_ownership_over) {
    unique_provider first = unique_provider::create(fakes);
    unique_provider second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(static_cast<void*>(second.get()), address_of(0));

    // Assigning over an owner destroys the provider it held first.
    unique_provider third = unique_provider::create(fakes);
    third = std::move(second);
    EXPECT_EQ(record.destroyed, std::vector<void*>{address_of(1)});
    EXPECT_EQ(static_cast<void*>(third.get()), address_of(0));

    third.reset();
    third.reset();
    EXPECT_FALSE(third);
    EXPECT_EQ(third.status(), status::ok);
    EXPECT_EQ(record.destroyed, (std::vector<void*>{address_of(1), address_of(0)}));
}

TEST_F(provider_owner, default_owner_holds_nothing) {
    {
        const unique_provider owner;
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.status(), unique_provider::no_create_call);
    }
    EXPECT_TRUE(record.destroyed.empty());
}

// A host that loads the library at run time hands its own lookup over.
TEST_F(provider_owner, entry_points_from_a_lookup) {
    using export_address = long long (*)();  // the shape of GetProcAddress's result
    const auto as_export = [](auto function) {
        return reinterpret_cast<export_address>(reinterpret_cast<void (*)()>(function));
    };
    std::vector<std::string> asked;
    const entry_points points = find_entry_points([&](const char* name) {
        asked.emplace_back(name);
        if (asked.back() == "QvCreateObject") return as_export(&fake_create);
        if (asked.back() == "QvDestroyObject") return as_export(&fake_destroy);
        return export_address{};
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"QvCreateObject", "QvDestroyObject"}));
    EXPECT_EQ(points.create, &fake_create);
    EXPECT_EQ(points.destroy, &fake_destroy);

    const entry_points missing = find_entry_points([](const char*) -> void* { return nullptr; });
    EXPECT_EQ(unique_provider::create(missing).status(), status::invalid_argument);
    EXPECT_EQ(record.create_calls, 0);
}

}  // namespace
}  // namespace splitrun::testing
