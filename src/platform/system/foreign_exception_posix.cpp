// One compiler and one exception model serve every module of a process here:
// there is nothing foreign to contain.
#include "platform/system/foreign_exception.hpp"

namespace splitrun {

bool run_containing_foreign_exceptions(foreign_call call, void* context, foreign_exception&) {
    call(context);
    return true;
}

}  // namespace splitrun
