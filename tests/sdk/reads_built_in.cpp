// A host that opts out of nlohmann JSON (or lacks it) gets the header's own
// scalar parser.
#define SPLITRUN_TYPED_READS_NO_NLOHMANN
#include "sdk/reads_api.hpp"

static_assert(SPLITRUN_TYPED_READS_USE_NLOHMANN == 0, "the opt-out should select the built-in parser");

splitrun::testing::reads_api splitrun::testing::reads_built_in() {
    return SPLITRUN_READS_API_OF_THIS_UNIT();
}
