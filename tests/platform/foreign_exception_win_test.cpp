// Host code called through the frame that contains foreign exceptions: code
// that throws as MSVC throws, code that throws in our own model, and code
// that faults. Between the frame and the throw lies a frame built as MSVC
// builds one, which must be unwound, not jumped over.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/system/foreign_exception.hpp"
#include "support/msvc_exceptions.hpp"

namespace {

using namespace splitrun;
using namespace splitrun::testing;

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(foreign_exceptions, an_msvc_exception_is_contained_described_and_its_object_destroyed_once) {
    const std::string long_text = repeated("\xe2\x82\xac", 100);  // 300 bytes of €
    const struct {
        const char* name;
        msvc_thrown kind;
        std::string what;
        std::string described;
        int destroyed;
    } cases[] = {
        {"standard exception", msvc_thrown::runtime_error, "boom",
         "boom (an MSVC C++ exception of type .?AVruntime_error@std@@)", 1},
        {"text in a code page", msvc_thrown::runtime_error, "f\xfcr",
         "f?r (an MSVC C++ exception of type .?AVruntime_error@std@@)", 1},
        {"line break", msvc_thrown::runtime_error, "two\nlines",
         "two lines (an MSVC C++ exception of type .?AVruntime_error@std@@)", 1},
        // Cut to 200 bytes, never inside a character, and the type still named.
        {"long text", msvc_thrown::runtime_error, long_text,
         repeated("\xe2\x82\xac", 66) + " (an MSVC C++ exception of type .?AVruntime_error@std@@)", 1},
        {"host's own type", msvc_thrown::plain_struct, "",
         "not a standard exception (an MSVC C++ exception of type .?AUhost_error@@)", 1},
        {"unknown layout", msvc_thrown::unreadable, "",
         "an MSVC C++ exception whose object could not be read", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const msvc_destructions before = msvc_objects_destroyed();
        host_frame between;
        bool went_on = false;
        auto raise = [&] {
            raise_msvc_exception(c.kind, c.what.c_str());
            went_on = true;
        };
        auto call = [&] {
            run_in_host_frame(between, raise);
            went_on = true;
        };
        foreign_exception caught;
        EXPECT_FALSE(call_containing_foreign_exceptions(call, caught));
        EXPECT_EQ(std::string(caught.description), c.described);
        EXPECT_TRUE(between.unwound) << "the host's frame was jumped over";
        EXPECT_FALSE(went_on);
        const msvc_destructions after = msvc_objects_destroyed();
        EXPECT_EQ(after.destroyed - before.destroyed, c.destroyed);
        EXPECT_EQ(after.damaged, before.damaged) << "destroyed after its frame was reused";
    }
}

TEST(foreign_exceptions, calls_that_return_or_throw_in_our_own_model_are_left_alone) {
    foreign_exception caught;
    int calls = 0;
    auto returns = [&] { ++calls; };
    EXPECT_TRUE(call_containing_foreign_exceptions(returns, caught));
    EXPECT_EQ(calls, 1);

    host_frame between;
    auto throw_ours = [] { throw std::runtime_error("ours"); };
    auto call = [&] { run_in_host_frame(between, throw_ours); };
    try {
        call_containing_foreign_exceptions(call, caught);
        ADD_FAILURE() << "the exception was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ours");
    }
    EXPECT_TRUE(between.unwound);
}

// Read at run time, so that the compiler cannot see the fault coming.
volatile std::uintptr_t page_zero = 16;

void write_to_page_zero() {
    *reinterpret_cast<volatile int*>(page_zero) = 1;
}

void raise_application_error() {
    RaiseException(0xE0000001, 0, 0, nullptr);
}

// An access violation is the host's crash: it reaches the host's handler
// outside, as if the library were not there.
TEST(foreign_exceptions, other_system_exceptions_pass_to_the_host_untouched) {
    const struct {
        const char* name;
        void (*fault)();
        DWORD code;
    } cases[] = {
        {"access violation", write_to_page_zero, EXCEPTION_ACCESS_VIOLATION},
        {"application exception", raise_application_error, 0xE0000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_frame outside;
        outside.catches_everything = true;
        bool returned = false;
        auto call = [&] {
            foreign_exception caught;
            auto fault = [&] { c.fault(); };
            call_containing_foreign_exceptions(fault, caught);
            returned = true;
        };
        EXPECT_FALSE(run_in_host_frame(outside, call));
        EXPECT_EQ(outside.caught_code, c.code);
        EXPECT_FALSE(returned);
    }
}

}  // namespace
