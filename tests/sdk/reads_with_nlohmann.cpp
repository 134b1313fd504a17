// A host that asks for nlohmann JSON gets it.
#define SPLITRUN_TYPED_READS_USE_NLOHMANN 1
#include <nlohmann/json.hpp>

#include "sdk/reads_api.hpp"

static_assert(SPLITRUN_TYPED_READS_USE_NLOHMANN == 1,
              "the helper header should use nlohmann JSON when asked");

splitrun::testing::reads_api splitrun::testing::reads_with_nlohmann() {
    return SPLITRUN_READS_API_OF_THIS_UNIT();
}
