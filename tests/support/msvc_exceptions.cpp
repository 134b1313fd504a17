#include "support/msvc_exceptions.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" {
int splitrun_test_host_frame_call(void (*call)(void*), void* context, splitrun::testing::host_frame* frame);
void splitrun_test_host_frame_landing();
EXCEPTION_DISPOSITION splitrun_test_host_frame_handler(EXCEPTION_RECORD* record, void* establisher,
                                                       CONTEXT* context, DISPATCHER_CONTEXT* dispatcher);
}

// The frame keeps `frame` at offset 40 for its handler; it returns 1 when the
// call returned and 0 when its handler unwound to the landing.
asm(R"(
    .text
    .p2align 4
    .globl splitrun_test_host_frame_call
    .def splitrun_test_host_frame_call; .scl 2; .type 32; .endef
    .seh_proc splitrun_test_host_frame_call
splitrun_test_host_frame_call:
    subq $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    .seh_handler splitrun_test_host_frame_handler, @except, @unwind
    movq %r8, 40(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    .globl splitrun_test_host_frame_landing
splitrun_test_host_frame_landing:
    addq $56, %rsp
    retq
    .seh_endproc
)");

EXCEPTION_DISPOSITION splitrun_test_host_frame_handler(EXCEPTION_RECORD* record, void* establisher,
                                                       CONTEXT* context, DISPATCHER_CONTEXT* dispatcher) {
    splitrun::testing::host_frame* frame = nullptr;
    std::memcpy(&frame, static_cast<const unsigned char*>(establisher) + 40, sizeof frame);
    if ((record->ExceptionFlags & EXCEPTION_TARGET_UNWIND) != 0) return ExceptionContinueSearch;
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        frame->unwound = true;
        return ExceptionContinueSearch;
    }
    if (!frame->catches_everything) return ExceptionContinueSearch;
    frame->caught_code = record->ExceptionCode;
    RtlUnwindEx(establisher, reinterpret_cast<void*>(&splitrun_test_host_frame_landing), record, nullptr,
                context, dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}

namespace splitrun::testing {

namespace {

constexpr DWORD msvc_exception_code = 0xE06D7363;
constexpr ULONG_PTR msvc_magic = 0x19930520;
constexpr std::uint32_t intact = 0x5EEDF00D;

// As MSVC lays out std::exception: its virtual table (the deleting
// destructor, then what()), its text and whether it owns it; then a word of
// ours that tells an intact object from a reused frame.
struct thrown_object {
    const void* const* vftable;
    const char* what;
    bool owns_text;
    std::uint32_t canary;
};

const char* what_of(const thrown_object* self) {
    return self->what;
}
void deleting_destructor(thrown_object*, unsigned) {}

const void* const standard_vftable[] = {reinterpret_cast<const void*>(&deleting_destructor),
                                        reinterpret_cast<const void*>(&what_of)};

std::atomic<int> destroyed{0};
std::atomic<int> damaged{0};

void destroy(thrown_object* self) {
    ++destroyed;
    if (self->canary != intact) ++damaged;
    self->canary = 0;
}

// MSVC's records: a type's descriptor holds its name 16 bytes in; everything
// else refers to other records by their offset from the image base.
struct type_descriptor {
    const void* vftable;
    void* spare;
    char name[40];
};
struct catchable_type {
    std::uint32_t properties;
    std::int32_t type;
    std::int32_t member_displacement;
    std::int32_t vbtable_displacement;
    std::int32_t vbtable_entry;
    std::int32_t size;
    std::int32_t copy_function;
};
struct catchable_types {
    std::int32_t count;
    std::int32_t types[2];
};
struct throw_info {
    std::uint32_t attributes;
    std::int32_t destructor;
    std::int32_t forward_compatibility;
    std::int32_t catchable_types;
};

type_descriptor runtime_error_type{nullptr, nullptr, ".?AVruntime_error@std@@"};
type_descriptor exception_type{nullptr, nullptr, ".?AVexception@std@@"};
type_descriptor host_error_type{nullptr, nullptr, ".?AUhost_error@@"};

std::int32_t offset_of(const void* address) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                     reinterpret_cast<std::uintptr_t>(&__ImageBase));
}

catchable_type catchable(const type_descriptor& type) {
    return {0, offset_of(&type), 0, -1, 0, static_cast<std::int32_t>(sizeof(thrown_object)), 0};
}

struct throw_records {
    catchable_type runtime_error;
    catchable_type exception;
    catchable_type host_error;
    catchable_types standard_types;
    catchable_types host_types;
    throw_info standard;
    throw_info host;
};

void make_records(throw_records& records) {
    records.runtime_error = catchable(runtime_error_type);
    records.exception = catchable(exception_type);
    records.host_error = catchable(host_error_type);
    records.standard_types = {2, {offset_of(&records.runtime_error), offset_of(&records.exception)}};
    records.host_types = {1, {offset_of(&records.host_error), 0}};
    const std::int32_t destructor = offset_of(reinterpret_cast<const void*>(&destroy));
    records.standard = {0, destructor, 0, offset_of(&records.standard_types)};
    records.host = {0, destructor, 0, offset_of(&records.host_types)};
}

// In this program's image, as the offsets require.
const throw_records& records() {
    static throw_records held;
    static const bool made = (make_records(held), true);
    static_cast<void>(made);
    return held;
}

}  // namespace

void raise_msvc_exception(msvc_thrown kind, const char* what) {
    const throw_records& info = records();
    thrown_object object{standard_vftable, what, false, intact};
    const ULONG_PTR parameters[4] = {
        kind == msvc_thrown::unreadable ? 0x12345678 : msvc_magic, reinterpret_cast<ULONG_PTR>(&object),
        reinterpret_cast<ULONG_PTR>(kind == msvc_thrown::plain_struct ? &info.host : &info.standard),
        reinterpret_cast<ULONG_PTR>(&__ImageBase)};
    RaiseException(msvc_exception_code, EXCEPTION_NONCONTINUABLE, 4, parameters);
    std::abort();  // a non-continuable exception never comes back
}

msvc_destructions msvc_objects_destroyed() noexcept {
    return {destroyed.load(), damaged.load()};
}

bool run_in_host_frame(host_frame& frame, void (*call)(void*), void* context) {
    return splitrun_test_host_frame_call(call, context, &frame) != 0;
}

}  // namespace splitrun::testing
