// Host code built with MSVC throws through the DLL as MSVC throws
// (0xE06D7363): from a listener on the request thread, and from a visitor, a
// list and a string's memory manager on the host's own thread. The exception
// ends at the library's call into the host, is logged, and the host's frames
// below it unwind; the process lives and the provider keeps working. This
// program runs from a folder of its own with a trace file that asks for a
// plain log file.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_fixture.hpp"
#include "host/own_log.hpp"
#include "support/msvc_exceptions.hpp"

namespace {

namespace status = splitrun::status;
using namespace std::chrono_literals;
using splitrun::testing::host_frame;
using splitrun::testing::msvc_objects_destroyed;
using splitrun::testing::msvc_thrown;
using splitrun::testing::raise_msvc_exception;
using splitrun::testing::run_in_host_frame;

const std::wstring bin = SPLITRUN_TEST_BIN_DIR;

constexpr char long_text[] =
    "a setting long enough that the host's string must grow for it: more than the sixty-four "
    "characters a new string holds";

bool logged(const std::string& text) {
    return splitrun::testing::read_own_log().find(text) != std::string::npos;
}

// Raises from inside a frame of the host's, which records that it was unwound.
void raise_in(host_frame& frame, const char* what) {
    auto raise = [what] { raise_msvc_exception(msvc_thrown::runtime_error, what); };
    run_in_host_frame(frame, raise);
}

class msvc_host : public splitrun::testing::host_fixture {
protected:
    msvc_host() : host_fixture(bin + L"splitrun.dll") {
        const std::string result =
            std::string(R"({"settings":{"a":1,"b":")") + long_text + R"(","c":true},"ids":["t1","t2"]})";
        qvnc.set_answer(("{\"result\":" + result + "}").c_str(), fake_qvnc_text_response);
        provider = create();
        provider->set_storage_path(folder.c_str());
        provider->set_app_id("host-app");
        provider->set_app_version("1.0");
    }
    ~msvc_host() override {
        if (provider != nullptr) destroy(provider);
    }

    splitrun::testing::fake_qvnc_driver qvnc{bin};
    splitrun::settings_provider* provider = nullptr;
};

class counting_listener : public splitrun::settings_listener {
public:
    void on_setting(const char*, const char*) override { ++settings; }
    void on_testcase_ids(const splitrun::string_list&) override { ++id_lists; }
    std::atomic<int> settings{0};
    std::atomic<int> id_lists{0};
};

// Throws from every on_setting, after counting it.
class throwing_listener final : public counting_listener {
public:
    void on_setting(const char* name, const char* value) override {
        counting_listener::on_setting(name, value);
        raise_in(frame, "listener failed");
    }
    host_frame frame;
};

TEST_F(msvc_host, a_listener_that_throws_as_msvc_does_loses_its_own_calls_and_nothing_else) {
    throwing_listener thrower;
    counting_listener witness;
    provider->add_listener(&thrower);
    provider->add_listener(&witness);
    const auto before = msvc_objects_destroyed();
    for (int publication = 1; publication <= 2; ++publication) {
        splitrun::string value;
        ASSERT_EQ(provider->get_value("a", value, 0), status::ok);
        for (int i = 0; i < 500 && witness.id_lists < publication; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(witness.id_lists, publication) << "the publication did not end";
    }
    destroy(provider);  // joins the request thread: every call has been made
    provider = nullptr;
    EXPECT_EQ(witness.settings, 6);
    EXPECT_EQ(thrower.settings, 6);
    EXPECT_EQ(thrower.id_lists, 2);  // its other calls are made as usual
    EXPECT_TRUE(thrower.frame.unwound);
    const auto after = msvc_objects_destroyed();
    EXPECT_EQ(after.destroyed - before.destroyed, 6);
    EXPECT_EQ(after.damaged, before.damaged);
    EXPECT_TRUE(
        logged("A listener threw: listener failed (an MSVC C++ exception of type "
               ".?AVruntime_error@std@@)"));
}

// Throws at its second visit.
class throwing_visitor final : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string&, const splitrun::string&) override {
        if (++visits == 2 && frame != nullptr) raise_in(*frame, "visitor failed");
    }
    host_frame* frame = nullptr;
    int visits = 0;
};

// A host's list that throws at its second Append.
class throwing_list final : public splitrun::string_list {
public:
    std::int32_t Append(const splitrun::string& entry) override {
        if (++appends == 2 && frame != nullptr) raise_in(*frame, "list failed");
        return list.Append(entry);
    }
    std::int32_t Prepend(const splitrun::string& entry) override { return list.Prepend(entry); }
    const splitrun::string* Last() const override { return list.Last(); }
    splitrun::string* Last() override { return list.Last(); }
    std::int32_t GetLast(splitrun::string& entry) override { return list.GetLast(entry); }
    const splitrun::string* First() const override { return list.First(); }
    splitrun::string* First() override { return list.First(); }
    std::int32_t GetFirst(splitrun::string& entry) override { return list.GetFirst(entry); }
    void Remove(qv::IListEnum<splitrun::string>& position) override { list.Remove(position); }
    qv::IConstListEnum<splitrun::string>* GetConstEnum() const override { return list.GetConstEnum(); }
    qv::IListEnum<splitrun::string>* GetEnum() override { return list.GetEnum(); }
    void Clear() override { list.Clear(); }
    std::uint64_t Count() const override { return list.Count(); }

    host_frame* frame = nullptr;
    int appends = 0;
    qv::List<splitrun::string> list;
};

// The host's heap behind a string, which throws when the string must grow.
class throwing_memory final : public qv::IMemMgr {
public:
    void* Alloc(std::size_t) override { return fail(); }
    void* Realloc(void*, std::size_t) override { return fail(); }
    void Free(void* block) override { std::free(block); }
    void Release() override {}
    host_frame* frame = nullptr;

private:
    void* fail() {
        raise_in(*frame, "memory failed");
        return nullptr;
    }
};

// Makes the string's header name another memory manager (the layout is the
// interface's: the string is a pointer to its characters, and the header
// pointer lies 12 bytes before them).
void use_memory(splitrun::string& text, qv::IMemMgr& memory) {
    std::uintptr_t characters = 0;
    std::memcpy(&characters, &text, sizeof characters);
    qv::StringHeader* header = nullptr;
    std::memcpy(&header, reinterpret_cast<const void*>(characters - 12), sizeof header);
    header->mem_mgr = &memory;
}

// Each read calls a host object that throws; afterwards the same read with an
// object that does not throw must work as if nothing had happened.
TEST_F(msvc_host, host_objects_that_throw_as_msvc_does_fail_the_read_and_nothing_else) {
    splitrun::string stored;
    ASSERT_EQ(provider->get_value("a", stored, 0), status::ok);
    const struct {
        const char* name;
        std::function<std::int32_t(host_frame*)> read;
        const char* line;
    } cases[] = {
        {"visitor",
         [&](host_frame* frame) {
             throwing_visitor visitor;
             visitor.frame = frame;
             const std::int32_t result = provider->get_values(visitor, 1);
             EXPECT_EQ(visitor.visits, frame != nullptr ? 2 : 3);  // the visit ends at the throw
             return result;
         },
         "A visitor threw: visitor failed"},
        {"list",
         [&](host_frame* frame) {
             throwing_list list;
             list.frame = frame;
             const std::int32_t result = provider->get_testcase_ids(list);
             EXPECT_EQ(list.Count(), result == status::ok ? 2u : 0u);  // never half the ids
             return result;
         },
         "The host's list threw: list failed"},
        {"string's memory",
         [&](host_frame* frame) {
             splitrun::string value("x");
             throwing_memory memory;
             memory.frame = frame;
             if (frame != nullptr) use_memory(value, memory);
             const std::int32_t result = provider->get_value("b", value, 1);
             if (result != status::ok) {
                 EXPECT_STREQ(value.GetText(), "x");
             }
             use_memory(value, qv::StringMemMgr::Instance());
             return result;
         },
         "The host's string threw: memory failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_frame frame;
        const auto before = msvc_objects_destroyed();
        EXPECT_EQ(c.read(&frame), status::refresh_failed);
        EXPECT_TRUE(frame.unwound) << "the host's frame was jumped over";
        EXPECT_EQ(msvc_objects_destroyed().destroyed - before.destroyed, 1);
        EXPECT_EQ(c.read(nullptr), status::ok);
        EXPECT_TRUE(logged(c.line));
    }
}

}  // namespace
