// A host gets the header's own scalar parser unless it asks for nlohmann
// JSON, even with nlohmann JSON included before.
#include <nlohmann/json.hpp>

#include "sdk/reads_api.hpp"

static_assert(SPLITRUN_TYPED_READS_USE_NLOHMANN == 0, "the built-in parser should be the default");

splitrun::testing::reads_api splitrun::testing::reads_built_in() {
    return SPLITRUN_READS_API_OF_THIS_UNIT();
}
