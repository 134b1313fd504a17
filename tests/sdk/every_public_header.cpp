// Every header a host may include, compiled together: the lint preset builds
// this with clang, which refuses some forms that GCC accepts, so a host built
// with clang (or clang-cl) is not the first to find them.
#include <splitrun/listener_subscription.hpp>
#include <splitrun/provider_owner.hpp>
#include <splitrun/qv.hpp>
#include <splitrun/qv_list.hpp>
#include <splitrun/qv_string.hpp>
#include <splitrun/settings_changes.hpp>
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <splitrun/typed_reads.hpp>

// Templates are checked where they are used: one use of the test double's
// publication path, which is where the form above lived.
void every_public_header_publishes(splitrun::testing::fake_settings_provider& provider) {
    provider.set_setting("n", "1");
    (void)provider.refresh();
}
