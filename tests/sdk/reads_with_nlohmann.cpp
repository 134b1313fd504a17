// nlohmann JSON is on the include path here, so the helper header uses it.
#include <nlohmann/json.hpp>

#include "sdk/reads_api.hpp"

static_assert(SPLITRUN_TYPED_READS_USE_NLOHMANN == 1, "the helper header should have found nlohmann JSON");

splitrun::testing::reads_api splitrun::testing::reads_with_nlohmann() {
    return SPLITRUN_READS_API_OF_THIS_UNIT();
}
