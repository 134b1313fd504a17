// Every allocation an operation makes is made to fail in turn, in the manner
// of SQLite's out-of-memory tests: whichever fails, no exception leaves the
// operation, nothing leaks (AddressSanitizer's leak check runs at exit), and
// what the provider holds and has saved is either what it held before or what
// the operation makes of it, never a mixture. A failing join of the request
// thread is made by interposing the system's join.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "provider/provider_fixture.hpp"
#include "support/exported_bring_up.hpp"
#include "support/failing_allocator.hpp"
#include "support/failure_points.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;
using namespace std::chrono_literals;
namespace faults = splitrun::testing::allocation_faults;

std::atomic<bool> fail_joins{false};

}  // namespace

// The system's join, failing on request as a damaged thread handle would.
extern "C" int pthread_join(pthread_t thread, void** result) {
    using join_fn = int (*)(pthread_t, void**);
    static const auto real_join = reinterpret_cast<join_fn>(dlsym(RTLD_NEXT, "pthread_join"));
    if (fail_joins) return EINVAL;
    return real_join(thread, result);
}

namespace {

constexpr char stored_file[] =
    R"({"app_version":"2.0","cache":{"ids":["t1","t2"],"last_update":1700000000,"settings":{"a":1,"b":"x"}},)"
    R"("fields":[{"name":"anon_id","value":"u1"}],"version":1})";
constexpr char config_text[] = R"({"app_id":"cfg-app","request_timeout":1234,"update_interval":3600000})";
constexpr char new_answer[] = R"({"ids":["t3"],"settings":{"a":2,"c":[true,null]}})";

// What a provider holds, as far as a host and the storage folder can tell:
// the saved document (after a save that changes nothing), the stored settings
// and ids, and what a refresh sends. Taken with the injection off.
struct observed {
    std::string saved;
    std::vector<std::string> settings;
    std::vector<std::string> ids;
    std::string request;
    bool operator==(const observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const observed& o) {
    out << "saved " << o.saved << "; settings";
    for (const auto& s : o.settings) out << ' ' << s;
    out << "; ids";
    for (const auto& id : o.ids) out << ' ' << id;
    return out << "; request " << o.request;
}

class fault_injection : public provider_test {
protected:
    ~fault_injection() override { faults::disarm(); }

    void write_files() {
        write_text(storage_file(), stored_file);
        write_text(config_file(), config_text);
    }

    // The saved document, with the time of the last update left out: runs
    // made a second apart are the same state.
    std::string saved_text() {
        if (!std::filesystem::exists(storage_file())) return "(none)";
        static const std::regex time(R"("last_update":[0-9]+)");
        return std::regex_replace(read_text(storage_file()), time, R"("last_update":T)");
    }

    observed observe(settings_provider_impl& p) {
        observed o;
        p.remove_field("no such field");  // saves what is held, when a folder is set
        o.saved = saved_text();
        struct collect final : settings_visitor {
            std::vector<std::string>* out;
            void visit(const string& name, const string& value) override {
                out->push_back(std::string(name.GetText()) + "=" + value.GetText());
            }
        } visitor;
        visitor.out = &o.settings;
        p.get_values(visitor, 1);
        o.ids = ids_of(p);
        const std::size_t before = fake_cloud().request_count();
        string value;
        p.get_value("a", value, 0);
        if (fake_cloud().request_count() == before) {
            o.request = "(none)";
        } else {
            const cloud_request r = fake_cloud().requests().back();
            std::vector<std::string> fields;
            for (const auto& [name, field] : r.fields) fields.push_back(name + "=" + field);
            std::sort(fields.begin(), fields.end());
            o.request = r.app_id + " " + r.app_version + " " + std::to_string(r.timeout_ms);
            for (const auto& f : fields) o.request += " " + f;
        }
        return o;
    }

    // A fresh provider in an empty folder, set up by `prepare`.
    std::unique_ptr<settings_provider_impl> fresh(
        const std::function<void(settings_provider_impl&)>& prepare) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
        fake_cloud().reset();
        auto p = std::make_unique<settings_provider_impl>();
        prepare(*p);
        return p;
    }

    // One operation, failing at each of its allocations in turn: the state
    // afterwards is the state before or the state after a clean run, and the
    // status says which: the clean run's status only when the work was done,
    // otherwise the operation's failure status. An operation without a status
    // answers nothing.
    // An operation that saves must have saved, in its clean run, exactly the
    // state it then holds.
    using answered = std::optional<std::int32_t>;
    enum class saving { saves, does_not_save };
    void expect_all_or_nothing(const char* what, const std::function<void(settings_provider_impl&)>& prepare,
                               const std::function<answered(settings_provider_impl&)>& operation,
                               answered failure_status = std::nullopt, saving saves = saving::saves) {
        SCOPED_TRACE(what);
        const observed before = observe(*fresh(prepare));
        observed after;
        answered clean_status;
        {
            auto p = fresh(prepare);
            clean_status = operation(*p);
            const std::string clean_saved = saved_text();
            after = observe(*p);
            if (saves == saving::saves) {
                EXPECT_EQ(clean_saved, after.saved) << "the file is not what is held";
            }
        }
        ASSERT_NE(before, after) << "the operation changes nothing to check";
        const std::size_t points = for_each_failure_point([&](std::size_t n) {
            auto p = fresh(prepare);
            const std::string saved_before = saved_text();
            answered status;
            faults::arm(n);
            try {
                status = operation(*p);
            } catch (...) {
                faults::disarm();
                ADD_FAILURE() << "an exception left the operation at allocation " << n;
            }
            faults::disarm();
            const std::string saved_now = saved_text();
            const observed now = observe(*p);
            EXPECT_TRUE(now == before || now == after) << "at allocation " << n << ": " << now;
            if (!clean_status) {
                // Nothing to say: the host cannot tell either way.
            } else if (status == clean_status) {
                EXPECT_EQ(now, after) << "at allocation " << n << ": success reported, work not done";
            } else {
                EXPECT_EQ(status, failure_status) << "at allocation " << n;
            }
            // The file holds the old state or the new one, and the new one
            // only when it is held: a save may fail, but never save a state
            // that is not held, nor half of one.
            EXPECT_TRUE(saved_now == saved_before || saved_now == after.saved) << "at allocation " << n;
            EXPECT_TRUE(saved_now == saved_before || now == after) << "at allocation " << n;
        });
        std::cout << "  " << what << ": " << points << " allocation failure points\n";
    }
};

void identified(settings_provider_impl& p, const std::filesystem::path& folder) {
    p.set_storage_path(folder.wstring().c_str());
    p.set_app_id("app-1");
    p.set_app_version("1.0");
}

TEST_F(fault_injection, each_operation_changes_all_or_nothing) {
    const auto with_files = [this](settings_provider_impl&) { write_files(); };
    const auto loaded = [this](settings_provider_impl& p) {
        write_files();
        p.set_storage_path(folder.wstring().c_str());
        p.set_app_version("2.0");
    };
    // Inputs are long enough that the operations must allocate to take them
    // (short texts fit a string's inline buffer and would test nothing).
    const std::wstring path = folder.wstring();  // made here: the test's own allocations are not under test
    const answered setter_failed = status::construction_failed;
    expect_all_or_nothing(
        "set_storage_path", with_files,
        [&path](settings_provider_impl& p) -> answered {
            p.set_storage_path(path.c_str());
            return std::nullopt;
        },
        std::nullopt, saving::does_not_save);
    const auto with_overrides = [this](settings_provider_impl& p) {
        ASSERT_EQ(p.allow_overrides(1), status::ok);
        write_files();
        write_text(folder / "splitrun_overrides.json",
                   R"({"version":1,"settings":{"a-forced-setting-longer-than-inline":[1,2,3],"b":"forced"},)"
                   R"("testcase_ids":["a-forced-test-case-longer-than-inline"]})");
    };
    expect_all_or_nothing(
        "set_storage_path with overrides", with_overrides,
        [&path](settings_provider_impl& p) -> answered {
            p.set_storage_path(path.c_str());
            return std::nullopt;
        },
        std::nullopt, saving::does_not_save);
    expect_all_or_nothing("set_field", loaded, [](settings_provider_impl& p) -> answered {
        p.set_field("a-field-name-longer-than-inline", "a value longer than the inline buffer");
        return std::nullopt;
    });
    expect_all_or_nothing(
        "set_anon_id", loaded,
        [](settings_provider_impl& p) -> answered {
            return p.set_anon_id("an-anonymous-id-longer-than-inline");
        },
        setter_failed);
    expect_all_or_nothing("remove_field", loaded, [](settings_provider_impl& p) -> answered {
        p.remove_field("anon_id");
        return std::nullopt;
    });
    expect_all_or_nothing(
        "set_app_version", loaded,
        [](settings_provider_impl& p) -> answered { return p.set_app_version("3.1.0.17.4242.100000"); },
        setter_failed);
    expect_all_or_nothing(
        "set_app_id", loaded,
        [](settings_provider_impl& p) -> answered {
            return p.set_app_id("another-application-id-than-the-first");
        },
        setter_failed, saving::does_not_save);
    expect_all_or_nothing(
        "refresh with a change event",
        [&](settings_provider_impl& p) {
            loaded(p);
            p.enable_tolva_report("enciphered", "event-app");
            fake_cloud().answer_with(new_answer);
        },
        [](settings_provider_impl& p) -> answered {
            string value;
            return p.get_value("a", value, 0);
        },
        status::refresh_failed);
}

TEST_F(fault_injection, reads_give_everything_or_a_failure_status) {
    // Each read fills what the test made before arming, so that only the
    // provider's own allocations are counted.
    struct read_case {
        const char* what;
        std::function<std::int32_t(settings_provider_impl&)> read;
        std::function<std::string()> result;
        std::string complete;
        std::string untouched;
    };
    string value;
    std::string visited;
    qv::List<string> list;
    struct collect final : settings_visitor {
        std::string* out = nullptr;
        void visit(const string& name, const string& value_text) override {
            *out += std::string(name.GetText()) + "=" + value_text.GetText() + ";";
        }
    } visitor;
    visitor.out = &visited;
    status_snapshot snapshot;
    const read_case cases[] = {
        {"get_status", [&](settings_provider_impl& p) { return p.get_status(snapshot); },
         [&] { return std::string(snapshot.storage_folder.GetText()) == folder.string() ? "folder" : "-"; },
         "folder", "-"},
        {"get_value", [&](settings_provider_impl& p) { return p.get_value("b", value, 1); },
         [&] { return std::string(value.GetText()); }, "\"x\"", "untouched"},
        {"get_values", [&](settings_provider_impl& p) { return p.get_values(visitor, 1); },
         [&] { return visited; }, "a=1;b=\"x\";", ""},
        {"get_testcase_ids", [&](settings_provider_impl& p) { return p.get_testcase_ids(list); },
         [&] { return std::to_string(list.Count()); }, "2", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [this](settings_provider_impl& p) {
            write_files();
            p.set_storage_path(folder.wstring().c_str());
        };
        const std::size_t points = for_each_failure_point([&](std::size_t n) {
            auto p = fresh(prepare);
            value.Assign("untouched");
            visited.reserve(64);  // appending within it allocates nothing
            visited.clear();
            list.Clear();
            snapshot.storage_folder.Assign("");
            std::int32_t result = -1;
            faults::arm(n);
            try {
                result = c.read(*p);
            } catch (...) {
                faults::disarm();
                ADD_FAILURE() << "an exception left the read at allocation " << n;
            }
            faults::disarm();
            if (result == status::ok) {
                EXPECT_EQ(c.result(), c.complete) << "at allocation " << n;
            } else {
                EXPECT_EQ(result, status::refresh_failed) << "at allocation " << n;
                // A failed read hands out nothing of what it had begun.
                EXPECT_EQ(c.result(), c.untouched) << "at allocation " << n;
            }
        });
        std::cout << "  " << c.what << ": " << points << " allocation failure points\n";
    }
}

// Records the publications and the thread they run on.
class thread_recording_listener final : public settings_listener {
public:
    void on_setting(const char* name, const char* value) override {
        std::lock_guard lock(mutex);
        current.push_back(std::string(name) + "=" + value);
    }
    void on_testcase_ids(const string_list& ids) override {
        std::lock_guard lock(mutex);
        thread = std::this_thread::get_id();
        last = std::move(current);
        current.clear();
        last.push_back("ids " + std::to_string(ids.Count()));
        ++publications;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> current;
    std::vector<std::string> last;
    std::thread::id thread;
    int publications = 0;
};

TEST_F(fault_injection, the_request_thread_goes_on_after_a_failed_publication) {
    identified(*provider, folder);
    thread_recording_listener listener;
    provider->add_listener(&listener);
    fake_cloud().answer_with(new_answer);
    ASSERT_TRUE(value_of("a", 0));
    std::unique_lock lock(listener.mutex);
    ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.publications == 1; }));
    const std::thread::id request_thread = listener.thread;
    const std::vector<std::string> complete = listener.last;
    lock.unlock();

    const std::size_t points = for_each_failure_point([&](std::size_t n) {
        std::unique_lock held(listener.mutex);
        const int before = listener.publications;
        listener.current.clear();  // what a publication cut short left
        held.unlock();
        faults::arm(n, request_thread);
        string value;
        ASSERT_EQ(provider->get_value("a", value, 0), status::ok);  // the host thread is not counted
        const bool published = wait_for_or_quiet([&] {
            std::lock_guard guard(listener.mutex);
            return listener.publications > before;
        });
        faults::disarm();
        EXPECT_TRUE(published || faults::fired()) << "at allocation " << n;
        if (!faults::fired()) {
            held.lock();
            EXPECT_EQ(listener.last, complete);
        }
    });
    std::cout << "  publication: " << points << " allocation failure points\n";

    // And after all of that the thread publishes whole again.
    lock.lock();
    const int before = listener.publications;
    lock.unlock();
    ASSERT_TRUE(value_of("a", 0));
    lock.lock();
    ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.publications > before; }));
    EXPECT_EQ(listener.last, complete);
    lock.unlock();
    provider->remove_listener(&listener);
}

TEST_F(fault_injection, a_background_update_and_its_publication_change_all_or_nothing) {
    thread_recording_listener listener;
    const auto prepare = [&](settings_provider_impl& p) {
        identified(p, folder);
        p.add_listener(&listener);
        fake_cloud().answer_with(new_answer);
    };
    const auto run_first_pass = [&](settings_provider_impl& p) {
        std::unique_lock held(listener.mutex);
        const int before = listener.publications;
        held.unlock();
        p.start_request_thread();  // nothing is stored: its first update runs at once
        return wait_for_or_quiet([&] {
            std::lock_guard guard(listener.mutex);
            return listener.publications > before;
        });
    };
    const observed before = observe(*fresh(prepare));
    observed after;
    {
        auto p = fresh(prepare);
        ASSERT_TRUE(run_first_pass(*p));
        p->stop_request_thread();
        after = observe(*p);
        p->remove_listener(&listener);
    }
    const std::size_t points = for_each_failure_point([&](std::size_t n) {
        auto p = fresh(prepare);
        faults::arm_other_threads(n);
        run_first_pass(*p);
        faults::disarm();
        p->stop_request_thread();
        const observed now = observe(*p);
        EXPECT_TRUE(now == before || now == after) << "at allocation " << n << ": " << now;
        p->remove_listener(&listener);
    });
    std::cout << "  background update: " << points << " allocation failure points\n";
}

TEST_F(fault_injection, a_host_brought_up_through_the_exports_never_sees_an_exception) {
    // What the host owns is made before arming: only the library is under test.
    const std::wstring path = folder.wstring();
    thread_recording_listener listener;
    qv::List<string> ids;
    string value;
    const std::function<void(settings_provider*)> bring_up = [&](settings_provider* p) {
        bring_up_as_a_host(*p, path.c_str(), "enciphered", listener, ids, value);
    };
    const std::size_t points = for_each_failure_point([&](std::size_t n) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
        fake_cloud().reset();
        fake_cloud().answer_with(new_answer);
        bring_up_through_exports_failing_at(n, bring_up, "a", "2");
    });
    std::cout << "  bring-up through the exports: " << points << " allocation failure points\n";
}

// A save that failed is retried on the provider's own thread (no request
// thread runs here), and that retry's allocations fail in turn: whichever
// fails, the state stays held and the failure is logged, nothing escapes the
// thread, and retries go on.
TEST_F(fault_injection, an_allocation_failure_in_a_save_retry_keeps_the_state_and_is_logged) {
    identified(*provider, folder);
    const auto saved_field = [&] {
        if (!std::filesystem::is_regular_file(storage_file())) return std::string("(none)");
        const auto saved = nlohmann::json::parse(read_text(storage_file()), nullptr, false);
        if (saved.is_discarded()) return std::string("(unreadable)");
        for (const auto& field : saved["fields"])
            if (field["name"] == "k") return field["value"].get<std::string>();
        return std::string("(none)");
    };
    // A folder in the file's place fails the save at once, and the retry
    // comes a second later, once it is gone.
    const auto fail_a_save_of = [&](const std::string& value) {
        std::filesystem::remove_all(storage_file());
        std::filesystem::create_directories(storage_file() / "in-the-way");
        provider->set_field("k", value.c_str());
        std::filesystem::remove_all(storage_file());
    };
    const std::string save_tag = "[SPLITRUN] :: settings_provider_impl::save_module_data_to_file() - ";
    const std::size_t points = for_each_failure_point([&](std::size_t n) {
        const std::string value = "v" + std::to_string(n);
        fail_a_save_of(value);
        clear_captured_log();
        faults::arm_other_threads(n);
        const bool written = wait_for_or_quiet([&] { return saved_field() == value; });
        faults::disarm();
        // Not written: the failure is logged, and counted, so that the next
        // retry comes.
        if (!written) {
            EXPECT_TRUE(log_contains("Cache file still not written after 2 failed saves"))
                << "at allocation " << n;
        }
        EXPECT_FALSE(log_contains(save_tag + "Exception")) << "at allocation " << n;
        provider->remove_field("no such field");  // the next save writes what is held
        EXPECT_EQ(saved_field(), value) << "at allocation " << n;
    });
    std::cout << "  save retry: " << points << " allocation failure points\n";
    // And the retries still come.
    fail_a_save_of("last");
    for (int i = 0; i < 300 && saved_field() != "last"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(saved_field(), "last");
}

// Counts the lines it is handed.
class counting_hook final : public log_hook {
public:
    void on_log_line(const char*, std::uint32_t) override { lines.fetch_add(1); }
    std::atomic<int> lines{0};
};

class quiet_status_listener final : public status_listener {
public:
    void on_status_changed(std::int32_t) override {}
};

TEST_F(fault_injection, a_log_hook_and_a_status_listener_are_set_whole_or_not_at_all) {
    const scoped_log_capture tracing(0);  // no trace level: the hook alone has lines formatted
    quiet_status_listener listener;
    const std::size_t points = for_each_failure_point([&](std::size_t n) {
        auto p = fresh([](settings_provider_impl&) {});
        counting_hook hook;
        std::int32_t hook_set = -1;
        std::int32_t listener_added = -1;
        faults::arm(n);
        try {
            hook_set = p->set_log_hook(&hook, log_level::all);
            listener_added = p->add_status_listener(&listener);
        } catch (...) {
            faults::disarm();
            ADD_FAILURE() << "an exception left the operation at allocation " << n;
        }
        faults::disarm();
        EXPECT_TRUE(hook_set == status::ok || hook_set == status::refresh_failed) << hook_set << " at " << n;
        EXPECT_TRUE(listener_added == status::ok || listener_added == status::refresh_failed)
            << listener_added << " at " << n;
        // A hook that was set gets the next line; one that was not gets none.
        p->set_storage_path(L"");
        const bool told = wait_for_or_quiet([&] { return hook.lines.load() > 0; });
        EXPECT_EQ(told, hook_set == status::ok) << "at allocation " << n;
        EXPECT_EQ(p->set_log_hook(nullptr, 0), status::ok);
        EXPECT_EQ(p->remove_status_listener(&listener), status::ok);
    });
    std::cout << "  set_log_hook and add_status_listener: " << points << " allocation failure points\n";
}

TEST_F(fault_injection, a_failed_join_is_logged_and_the_provider_goes_on) {
    identified(*provider, folder);
    fake_cloud().answer_with(new_answer);
    ASSERT_TRUE(value_of("a", 0));  // the thread runs
    fail_joins = true;
    provider->stop_request_thread();
    fail_joins = false;
    EXPECT_TRUE(
        log_contains("[SPLITRUN] :: settings_provider_impl::stop_request_thread() - Invalid argument"));
    EXPECT_EQ(value_of("a"), "2");
    EXPECT_EQ(value_of("a", 0), "2");  // a refresh after the stop starts a thread that ends at once
    provider.reset();                  // which this join collects
    EXPECT_TRUE(log_contains("Object destroyed"));
}

}  // namespace
