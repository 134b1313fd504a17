// The frame that contains a host's C++ exception, and what it reads of one.
//
// MSVC raises a C++ exception as 0xE06D7363 with four parameters: a magic
// number, the thrown object, its throw information and the base of the image
// that holds that information, which refers to everything else (the
// destructor, the types the object can be caught as and their names) by
// offsets from that base. The frame below is a function of its own with unwind
// data and a handler of its own, so the system consults it while it looks for
// a handler, as it consults every frame of the host's. On that code only, the
// handler takes the exception: it unwinds the stack down to its frame with
// RtlUnwindEx, which has every frame in between run its own unwinding (the
// host's destructors), destroys the thrown object once they have, as the
// host's catch would at its end, and resumes the frame with the result
// "contained".
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/system/foreign_exception.hpp"
#include "settings/utf8.hpp"

extern "C" {
void splitrun_contained_call_landing();
EXCEPTION_DISPOSITION splitrun_contained_call_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                      DISPATCHER_CONTEXT* dispatcher);
}

// run_containing_foreign_exceptions(call, context, caught), as the header
// declares it: the least frame that unwinds and has a handler. Entered with
// the stack 8 bytes off 16-byte alignment, 40 bytes restore it and hold the
// callee's 32 bytes of home space; `caught` goes to the home slot our caller
// keeps for the third argument, above the return address, where the handler
// finds it at caught_slot from the frame. The landing is an epilogue that
// RtlUnwindEx enters with RAX = 0 (false) and the stack pointer as it was
// after the prologue; a call that returns leaves with 1 (true).
asm(R"(
    .text
    .p2align 4
    .globl splitrun_contained_call
    .def splitrun_contained_call; .scl 2; .type 32; .endef
    .seh_proc splitrun_contained_call
splitrun_contained_call:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler splitrun_contained_call_handler, @except, @unwind
    movq %r8, 64(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    .globl splitrun_contained_call_landing
splitrun_contained_call_landing:
    addq $40, %rsp
    retq
    .seh_endproc
)");

namespace splitrun {

namespace {

constexpr std::size_t caught_slot = 64;  // the frame's 40 bytes, the return address, two home slots

constexpr DWORD msvc_exception_code = 0xE06D7363;  // 0xE0000000 | "msc"
constexpr ULONG_PTR msvc_magic_numbers[] = {0x19930520, 0x19930521, 0x19930522};
constexpr char standard_exception_name[] = ".?AVexception@std@@";

// The records of MSVC's x64 throw information; every reference is an offset
// from the image base, 0 for none.
struct throw_info {
    std::uint32_t attributes;
    std::int32_t destructor;
    std::int32_t forward_compatibility;
    std::int32_t catchable_types;
};
struct catchable_type {
    std::uint32_t properties;
    std::int32_t type;
    std::int32_t member_displacement;   // where the base lies in the object
    std::int32_t vbtable_displacement;  // -1 unless the base is virtual
    std::int32_t vbtable_entry;
    std::int32_t size;
    std::int32_t copy_function;
};
constexpr std::size_t type_name_offset = 16;  // after the type's vtable pointer and a spare pointer
constexpr std::size_t max_catchable_types = 64;
constexpr std::size_t max_type_name = 128;
constexpr std::size_t max_what_text = 200;  // so that the type's name always follows it

// One loaded image, read only within its bounds.
class image_view {
public:
    // The image whose base `base` is, or an empty view.
    explicit image_view(ULONG_PTR base) noexcept {
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(base), &module) ||
            reinterpret_cast<ULONG_PTR>(module) != base)
            return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(base);
        IMAGE_DOS_HEADER dos{};
        std::memcpy(&dos, bytes, sizeof dos);
        if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
            dos.e_lfanew > 4096 - static_cast<LONG>(sizeof(IMAGE_NT_HEADERS64)))
            return;
        IMAGE_NT_HEADERS64 headers{};
        std::memcpy(&headers, bytes + dos.e_lfanew, sizeof headers);
        if (headers.Signature != IMAGE_NT_SIGNATURE) return;
        base_ = bytes;
        size_ = headers.OptionalHeader.SizeOfImage;
    }

    template <typename Record>
    bool read(std::int32_t offset, Record& record) const noexcept {
        if (!holds(offset, sizeof record)) return false;
        std::memcpy(&record, base_ + offset, sizeof record);
        return true;
    }

    // The NUL-terminated text at the offset, when it ends within `limit` characters and the image.
    std::string_view text(std::int32_t offset, std::size_t limit) const noexcept {
        if (!holds(offset, 1)) return {};
        const auto* start = reinterpret_cast<const char*>(base_ + offset);
        const std::size_t room = size_ - static_cast<std::size_t>(offset);
        const auto* end = static_cast<const char*>(std::memchr(start, '\0', room < limit ? room : limit));
        return end == nullptr ? std::string_view()
                              : std::string_view(start, static_cast<std::size_t>(end - start));
    }

    const unsigned char* at(std::int32_t offset) const noexcept { return base_ + offset; }
    bool holds(std::int32_t offset, std::size_t size) const noexcept {
        return base_ != nullptr && offset > 0 && static_cast<std::size_t>(offset) <= size_ &&
               size <= size_ - static_cast<std::size_t>(offset);
    }

private:
    const unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
};

// A text cut at a limit may end inside a UTF-8 character: its bytes go.
std::string_view without_cut_character(std::string_view text) noexcept {
    std::size_t continuations = 0;
    while (continuations < 3 && continuations < text.size() &&
           (static_cast<unsigned char>(text[text.size() - 1 - continuations]) & 0xC0U) == 0x80U)
        ++continuations;
    if (continuations == text.size()) return text;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - continuations]);
    const std::size_t length = lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : lead >= 0xC0U ? 2 : 1;
    return length > continuations + 1 ? text.substr(0, text.size() - 1 - continuations) : text;
}

bool is_in_a_module(const void* address) noexcept {
    HMODULE module = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               static_cast<LPCWSTR>(address), &module) != 0;
}

// Appends to the description, cut to its capacity; text that is not UTF-8 (a
// host's narrow text is often in its code page) keeps its ASCII only.
class description_writer {
public:
    explicit description_writer(foreign_exception& caught) noexcept : text_(caught.description) {
        text_[0] = '\0';
    }

    void append(std::string_view piece) noexcept {
        const bool utf8 = is_valid_utf8(piece);
        for (const char c : piece) {
            if (length_ + 1 >= foreign_exception::capacity) break;
            const auto byte = static_cast<unsigned char>(c);
            text_[length_++] = byte < 0x20 || byte == 0x7F ? ' ' : (byte >= 0x80 && !utf8 ? '?' : c);
        }
        // A multi-byte character cut at the end goes whole.
        while (length_ > 0 && !is_valid_utf8(std::string_view(text_, length_))) --length_;
        text_[length_] = '\0';
    }

private:
    char* text_;
    std::size_t length_ = 0;
};

// The what() text of the thrown object, when one of the types it can be
// caught as is std::exception at a fixed place in it; empty otherwise. MSVC
// gives std::exception two virtual functions, the destructor and then what().
std::string_view standard_what(const image_view& image, const throw_info& info, const void* object) noexcept {
    std::int32_t count = 0;
    if (!image.read(info.catchable_types, count) || count <= 0) return {};
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < max_catchable_types; ++i) {
        std::int32_t type_offset = 0;
        catchable_type type{};
        if (!image.read(info.catchable_types + 4 + 4 * i, type_offset) || !image.read(type_offset, type) ||
            image.text(type.type + static_cast<std::int32_t>(type_name_offset), max_type_name) !=
                standard_exception_name ||
            type.vbtable_displacement != -1)
            continue;
        const auto* base = static_cast<const unsigned char*>(object) + type.member_displacement;
        const void* const* vtable = nullptr;
        std::memcpy(&vtable, base, sizeof vtable);
        if (!is_in_a_module(vtable) || !is_in_a_module(vtable + 1) || !is_in_a_module(vtable[1])) return {};
        using what_function = const char* (*)(const void* self);
        const char* what = reinterpret_cast<what_function>(vtable[1])(base);
        if (what == nullptr) return {};
        const std::size_t length = strnlen(what, max_what_text);
        const std::string_view text(what, length);
        return length == max_what_text ? without_cut_character(text) : text;
    }
    return {};
}

// The name MSVC gave the thrown object's own type: the first type it can be caught as.
std::string_view thrown_type_name(const image_view& image, const throw_info& info) noexcept {
    std::int32_t count = 0;
    std::int32_t type_offset = 0;
    catchable_type type{};
    if (!image.read(info.catchable_types, count) || count <= 0 ||
        !image.read(info.catchable_types + 4, type_offset) || !image.read(type_offset, type))
        return {};
    return image.text(type.type + static_cast<std::int32_t>(type_name_offset), max_type_name);
}

bool has_msvc_magic(ULONG_PTR magic) noexcept {
    for (const ULONG_PTR known : msvc_magic_numbers)
        if (magic == known) return true;
    return false;
}

// Describes the exception and notes how its object is destroyed, while the
// object is still alive.
void take_exception(const EXCEPTION_RECORD& record, foreign_exception& caught) noexcept {
    description_writer description(caught);
    caught.thrown_object = nullptr;
    caught.destroy_thrown_object = nullptr;
    const image_view image(record.NumberParameters == 4 ? record.ExceptionInformation[3] : 0);
    throw_info info{};
    const auto info_offset = static_cast<std::int64_t>(record.ExceptionInformation[2]) -
                             static_cast<std::int64_t>(record.ExceptionInformation[3]);
    void* const object = reinterpret_cast<void*>(record.ExceptionInformation[1]);
    if (!has_msvc_magic(record.ExceptionInformation[0]) || object == nullptr || info_offset <= 0 ||
        info_offset > INT32_MAX || !image.read(static_cast<std::int32_t>(info_offset), info)) {
        description.append("an MSVC C++ exception whose object could not be read");
        return;
    }
    const std::string_view what = standard_what(image, info, object);
    description.append(what.empty() ? std::string_view("not a standard exception") : what);
    description.append(" (an MSVC C++ exception of type ");
    const std::string_view name = thrown_type_name(image, info);
    description.append(name.empty() ? std::string_view("unknown") : name);
    description.append(")");
    if (info.destructor != 0 && image.holds(info.destructor, 1)) {
        caught.thrown_object = object;
        caught.destroy_thrown_object =
            reinterpret_cast<void (*)(void*)>(reinterpret_cast<std::uintptr_t>(image.at(info.destructor)));
    }
}

foreign_exception& caught_of(void* frame) noexcept {
    foreign_exception* caught = nullptr;
    std::memcpy(&caught, static_cast<const unsigned char*>(frame) + caught_slot, sizeof caught);
    return *caught;
}

}  // namespace

}  // namespace splitrun

EXCEPTION_DISPOSITION splitrun_contained_call_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                      DISPATCHER_CONTEXT* dispatcher) {
    if (record->ExceptionCode != splitrun::msvc_exception_code) return ExceptionContinueSearch;
    splitrun::foreign_exception& caught = splitrun::caught_of(frame);
    if ((record->ExceptionFlags & EXCEPTION_TARGET_UNWIND) != 0) {
        // The host's frames have unwound; the thrown object still lies in the
        // thrower's frame, which stays in place until the landing.
        if (caught.destroy_thrown_object != nullptr) caught.destroy_thrown_object(caught.thrown_object);
        caught.destroy_thrown_object = nullptr;
        return ExceptionContinueSearch;
    }
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
        return ExceptionContinueSearch;
    splitrun::take_exception(*record, caught);
    RtlUnwindEx(frame, reinterpret_cast<void*>(&splitrun_contained_call_landing), record, nullptr, context,
                dispatcher->HistoryTable);
    return ExceptionContinueSearch;  // RtlUnwindEx does not return
}
