// A host that asks for nlohmann JSON gets it.
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 1
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>

#include "sdk/reads_api.hpp"

static_assert(SPLITRUN_TYPED_READS_USE_NLOHMANN == 1,
              "the helper header should use nlohmann JSON when asked");

splitrun::testing::reads_api splitrun::testing::reads_with_nlohmann() {
    return SPLITRUN_READS_API_OF_THIS_UNIT();
}

namespace splitrun::testing {
namespace {

// Objects and arrays as the host's JSON type: the value parsed whole, and the
// default for a value of another kind or a missing one.
TEST(typed_reads_as_json, objects_and_arrays) {
    fake_settings_provider provider;
    provider.set_settings({{"layout", R"({"columns":2,"panels":["a","b"]})"},
                           {"order", R"([3,{"x":null}])"},
                           {"title", R"("{}")"}});
    provider.store_now();
    const nlohmann::json object_default = {{"default", true}};
    const nlohmann::json array_default = {0};

    const auto layout = read_object(provider, "layout", object_default);
    EXPECT_TRUE(layout.from_settings);
    EXPECT_EQ(layout.source, value_source::stored);
    EXPECT_EQ(layout.value, nlohmann::json::parse(R"({"panels":["a","b"],"columns":2})"));
    const auto order = read_array(provider, "order", array_default);
    EXPECT_TRUE(order.from_settings);
    EXPECT_EQ(order.value, nlohmann::json::parse(R"([3,{"x":null}])"));

    struct miss_case {
        const char* name;
        value_source source;
    };
    for (const miss_case& row : {miss_case{"order", value_source::default_wrong_type},
                                 miss_case{"title", value_source::default_wrong_type},
                                 miss_case{"missing", value_source::default_missing}}) {
        SCOPED_TRACE(row.name);
        const auto got = read_object(provider, row.name, object_default);
        EXPECT_FALSE(got.from_settings);
        EXPECT_EQ(got.source, row.source);
        EXPECT_EQ(got.value, object_default);
    }
    const auto layout_as_array = read_array(provider, "layout", array_default);
    EXPECT_EQ(layout_as_array.source, value_source::default_wrong_type);
    EXPECT_EQ(layout_as_array.value, array_default);
}

}  // namespace
}  // namespace splitrun::testing
