// The change adaptor of the host helper headers, driven as the library drives
// a listener: one on_setting per setting, then on_testcase_ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <splitrun/settings_changes.hpp>
#include <splitrun/testing/fake_settings_provider.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace splitrun::testing {
namespace {

struct publication {
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> ids;
};

// The library's names and values live only during the call: each buffer is
// overwritten right after it, so a listener that kept a pointer shows it.
void publish(settings_listener& listener, const publication& published) {
    for (const auto& [name, value] : published.settings) {
        std::string name_buffer = name;
        std::string value_buffer = value;
        listener.on_setting(name_buffer.c_str(), value_buffer.c_str());
        std::fill(name_buffer.begin(), name_buffer.end(), '#');
        std::fill(value_buffer.begin(), value_buffer.end(), '#');
    }
    qv::List<string> ids;
    for (const std::string& id : published.ids) ids.Append(string(id.c_str()));
    listener.on_testcase_ids(ids);
}

// One report as a line: "+name=value", "~name:before>after", "-name=value",
// ">entered", "<left", in that order; "" for an empty one.
std::string describe(const settings_changes& changes) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    for (const auto& setting : changes.added) add("+" + setting.name + "=" + setting.value);
    for (const auto& setting : changes.changed)
        add("~" + setting.name + ":" + setting.before + ">" + setting.after);
    for (const auto& setting : changes.removed) add("-" + setting.name + "=" + setting.value);
    for (const auto& id : changes.entered) add(">" + id);
    for (const auto& id : changes.left) add("<" + id);
    return text;
}

class recording_changes {
public:
    change_listener listener{[this](const settings_changes& changes) {
        reports.push_back(describe(changes));
        empty_flags.push_back(changes.empty());
    }};
    std::vector<std::string> reports;
    std::vector<bool> empty_flags;
};

const publication shop = {{{"color", "\"red\""}, {"limit", "5"}, {"mode", "{\"a\":1}"}}, {"tc-1", "tc-2"}};

TEST(change_listener, reports_what_each_publication_changed) {
    struct change_case {
        const char* label;
        std::optional<publication> before;  // none: the first publication this listener sees
        publication after;
        std::string expected;
    };
    const change_case cases[] = {
        {"first publication, nothing seeded", std::nullopt, shop,
         R"(+color="red" +limit=5 +mode={"a":1} >tc-1 >tc-2)"},
        {"nothing changed, ids listed in another order", shop, {shop.settings, {"tc-2", "tc-1"}}, ""},
        {"a value changed",
         shop,
         {{{"color", "\"blue\""}, {"limit", "5"}, {"mode", "{\"a\":1}"}}, shop.ids},
         R"(~color:"red">"blue")"},
        {"a setting added before and one after the others",
         shop,
         {{{"a_first", "true"},
           {"color", "\"red\""},
           {"limit", "5"},
           {"mode", "{\"a\":1}"},
           {"z_last", "null"}},
          shop.ids},
         "+a_first=true +z_last=null"},
        {"a setting removed keeps its last value",
         shop,
         {{{"color", "\"red\""}, {"mode", "{\"a\":1}"}}, shop.ids},
         "-limit=5"},
        {"test cases entered and left", shop, {shop.settings, {"tc-3", "tc-1"}}, ">tc-3 <tc-2"},
        {"everything at once",
         shop,
         {{{"limit", "6"}, {"new", "[]"}}, {"tc-9"}},
         R"(+new=[] ~limit:5>6 -color="red" -mode={"a":1} >tc-9 <tc-1 <tc-2)"},
        {"an empty publication removes everything",
         shop,
         {},
         R"(-color="red" -limit=5 -mode={"a":1} <tc-1 <tc-2)"},
    };
    for (const change_case& row : cases) {
        SCOPED_TRACE(row.label);
        recording_changes changes;
        if (row.before) publish(changes.listener, *row.before);
        changes.reports.clear();
        changes.empty_flags.clear();
        publish(changes.listener, row.after);
        ASSERT_EQ(changes.reports.size(), 1u) << "one report per publication";
        EXPECT_EQ(changes.reports[0], row.expected);
        EXPECT_EQ(changes.empty_flags[0], row.expected.empty());
    }
}

TEST(change_listener, each_report_is_against_the_publication_before_it) {
    recording_changes changes;
    publish(changes.listener, shop);
    publish(changes.listener, {{{"limit", "6"}}, {}});
    publish(changes.listener, {{{"limit", "7"}}, {"tc-1"}});
    publish(changes.listener, {{{"limit", "7"}}, {"tc-1"}});
    ASSERT_EQ(changes.reports.size(), 4u);
    EXPECT_EQ(changes.reports[1], R"(~limit:5>6 -color="red" -mode={"a":1} <tc-1 <tc-2)");
    EXPECT_EQ(changes.reports[2], "~limit:6>7 >tc-1");
    EXPECT_EQ(changes.reports[3], "");
    const settings_snapshot known = changes.listener.known();
    EXPECT_EQ(known.settings, (std::map<std::string, std::string>{{"limit", "7"}}));
    EXPECT_EQ(known.ids, (std::set<std::string>{"tc-1"}));
}

TEST(change_listener, a_seed_makes_what_is_stored_known) {
    struct seed_case {
        const char* label;
        std::optional<std::map<std::string, std::string>> stored;
        std::vector<std::string> stored_ids;
        std::int32_t status;
        std::string first_report;
    };
    const seed_case cases[] = {
        {"settings stored",
         std::map<std::string, std::string>{{"color", "\"red\""}, {"limit", "4"}, {"old", "1"}},
         {"tc-2", "tc-0"},
         status::ok,
         R"(+mode={"a":1} ~limit:4>5 -old=1 >tc-1 <tc-0)"},
        {"nothing stored",
         std::nullopt,
         {},
         status::not_found,
         R"(+color="red" +limit=5 +mode={"a":1} >tc-1 >tc-2)"},
    };
    for (const seed_case& row : cases) {
        SCOPED_TRACE(row.label);
        fake_settings_provider provider;
        if (row.stored) {
            provider.set_settings(*row.stored);
            provider.set_testcase_ids(row.stored_ids);
            provider.store_now();
        }
        recording_changes changes;
        EXPECT_EQ(changes.listener.seed(provider), row.status);
        const std::vector<read_call> reads = provider.record().reads;
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].what, read_call::values);
        EXPECT_EQ(reads[1].what, read_call::testcase_ids);
        for (const read_call& call : reads) EXPECT_EQ(call.cached_only, 1) << "a seed must not ask the cloud";
        EXPECT_TRUE(changes.reports.empty()) << "a seed reports nothing";
        publish(changes.listener, shop);
        ASSERT_EQ(changes.reports.size(), 1u);
        EXPECT_EQ(changes.reports[0], row.first_report);
    }
}

// The handler runs without the listener's lock: asking for the known state
// from inside it gives the state the report led to (and does not deadlock).
TEST(change_listener, the_handler_sees_the_state_its_report_led_to) {
    std::vector<std::size_t> known_sizes;
    change_listener* self = nullptr;
    change_listener listener(
        [&](const settings_changes&) { known_sizes.push_back(self->known().settings.size()); });
    self = &listener;
    publish(listener, shop);
    publish(listener, {{{"limit", "5"}}, {}});
    EXPECT_EQ(known_sizes, (std::vector<std::size_t>{3, 1}));
}

TEST(change_listener, an_exception_of_the_handler_stays_inside_the_listener) {
    int calls = 0;
    change_listener listener([&](const settings_changes& changes) {
        ++calls;
        if (!changes.empty()) throw std::runtime_error("the host's handler failed");
    });
    EXPECT_NO_THROW(publish(listener, shop));
    EXPECT_EQ(calls, 1);
    // The failed report still counts: the same publication again is no change.
    EXPECT_NO_THROW(publish(listener, shop));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(listener.known().settings.size(), shop.settings.size());
}

// A provider whose refreshes succeed and publish on the calling thread.
class subscribed_changes : public ::testing::Test {
protected:
    void SetUp() override {
        for (fake_settings_provider* p : {&provider, &other}) {
            p->set_app_id("changes-test");
            p->set_app_version("1.0");
            p->set_setting("limit", "5");
        }
    }
    std::vector<settings_listener*> listeners_of(const fake_settings_provider& p) const {
        return p.record().listeners;
    }

    fake_settings_provider provider;
    fake_settings_provider other;
};

// A change_listener that goes while subscribed takes itself off first; the
// next publication must not reach it (under ASan a call on the freed object
// is a use-after-free).
TEST_F(subscribed_changes, a_subscription_ends_with_the_listener) {
    {
        recording_changes changes;
        changes.listener.subscribe(provider);
        EXPECT_EQ(listeners_of(provider), std::vector<settings_listener*>{&changes.listener});
        ASSERT_EQ(provider.refresh(), status::ok);
        EXPECT_EQ(changes.reports, std::vector<std::string>{"+limit=5"});
    }
    EXPECT_TRUE(listeners_of(provider).empty());
    provider.set_setting("limit", "6");
    EXPECT_EQ(provider.refresh(), status::ok);
    EXPECT_TRUE(provider.record().violations.empty());
}

TEST_F(subscribed_changes, subscribing_again_moves_the_registration) {
    recording_changes changes;
    changes.listener.subscribe(provider);
    changes.listener.subscribe(other);
    EXPECT_TRUE(listeners_of(provider).empty());
    EXPECT_EQ(listeners_of(other), std::vector<settings_listener*>{&changes.listener});
    changes.listener.unsubscribe();
    changes.listener.unsubscribe();
    EXPECT_TRUE(listeners_of(other).empty());
}

// The handler may end its own subscription: the library skips the listener
// for the rest of that publication and never calls it again.
TEST_F(subscribed_changes, the_handler_may_unsubscribe) {
    int reports = 0;
    change_listener* self = nullptr;
    change_listener listener([&](const settings_changes&) {
        ++reports;
        self->unsubscribe();
    });
    self = &listener;
    listener.subscribe(provider);
    ASSERT_EQ(provider.refresh(), status::ok);
    ASSERT_EQ(provider.refresh(), status::ok);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(listeners_of(provider).empty());
}

// A listener taken off in the middle of a publication saw its settings but not
// its end; subscribing again must not mix those into the next report.
TEST_F(subscribed_changes, a_publication_cut_short_leaves_nothing_behind) {
    provider.set_setting("stale", "1");
    recording_changes changes;
    // Told before `changes`: it takes `changes` off just before the ids.
    struct remover final : settings_listener {
        change_listener* target = nullptr;
        void on_setting(const char*, const char*) override {}
        void on_testcase_ids(const string_list&) override { target->unsubscribe(); }
    } cut;
    cut.target = &changes.listener;
    provider.add_listener(&cut);
    changes.listener.subscribe(provider);
    ASSERT_EQ(provider.refresh(), status::ok);
    provider.remove_listener(&cut);
    EXPECT_TRUE(changes.reports.empty());
    provider.remove_setting("stale");
    changes.listener.subscribe(provider);
    ASSERT_EQ(provider.refresh(), status::ok);
    EXPECT_EQ(changes.reports, std::vector<std::string>{"+limit=5"});
}

}  // namespace
}  // namespace splitrun::testing
