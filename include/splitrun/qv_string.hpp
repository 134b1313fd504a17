#pragma once
// The guarded string that crosses the provider interface.
//
// The host and this library are separately built modules that work on the same
// string objects, each with its own copy of this code. What they share is the
// memory layout, byte for byte:
//
//   string object: one pointer to the characters (or null: the empty text)
//   storage block: [guard][header pointer, unaligned][guard][characters][0][guard]
//                   0      4                          12     16
//   header:        memory manager, length, capacity, grow step, owns block,
//                  owns header, six reserved zero bytes (40 bytes)
//
// Growth and release always go through the memory manager named in the header,
// so a block made by one module is resized and freed by that module's
// allocator, whichever module's code is running. The guards around the block
// catch a string damaged by either side before it is copied from or freed; a
// damaged string, or storage that cannot be had, ends the process, because no
// status can travel back through an assignment and carrying on would spread
// the damage.
//
// Includes are limited to these C++ headers: hosts compile this file with
// their own toolchains and runtime libraries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace qv {

static_assert(sizeof(void*) == 8, "the string layout is defined for 64-bit modules only");

// The allocator behind a string's storage block. The slot order of these
// operations is part of the binary interface. Deliberately no virtual
// destructor: a manager is never deleted through this interface.
class IMemMgr {
public:
    virtual void* Alloc(std::size_t size) = 0;
    virtual void* Realloc(void* block, std::size_t size) = 0;
    virtual void Free(void* block) = 0;
    virtual void Release() = 0;

protected:
    IMemMgr() = default;
    IMemMgr(const IMemMgr&) = default;
    IMemMgr& operator=(const IMemMgr&) = default;
    ~IMemMgr() = default;
};

// The C runtime heap of the module that compiles this code.
class StringMemMgr final : public IMemMgr {
public:
    void* Alloc(std::size_t size) override { return std::malloc(size); }
    void* Realloc(void* block, std::size_t size) override { return std::realloc(block, size); }
    void Free(void* block) override { std::free(block); }
    // The instance is static and lives as long as the module: nothing to release.
    void Release() override {}

    // One instance per module. Headers made by a module's strings point here,
    // so that module's heap serves all later growth and the final free of
    // their blocks, even when another module's code performs them.
    static StringMemMgr& Instance() noexcept {
        static StringMemMgr instance;
        return instance;
    }
};

// The header a string's block points to. Shared layout, see the top of this file.
struct StringHeader {
    IMemMgr* mem_mgr;
    std::size_t length;     // characters in use, never more than capacity
    std::size_t capacity;   // characters the block holds, without the terminating zero
    std::size_t grow_step;  // least amount by which the capacity grows
    std::uint8_t owns_block;
    std::uint8_t owns_header;
    std::uint8_t reserved[6];
};

static_assert(sizeof(StringHeader) == 40, "string header layout");
static_assert(offsetof(StringHeader, mem_mgr) == 0, "string header layout");
static_assert(offsetof(StringHeader, length) == 8, "string header layout");
static_assert(offsetof(StringHeader, capacity) == 16, "string header layout");
static_assert(offsetof(StringHeader, grow_step) == 24, "string header layout");
static_assert(offsetof(StringHeader, owns_block) == 32, "string header layout");
static_assert(offsetof(StringHeader, owns_header) == 33, "string header layout");
static_assert(offsetof(StringHeader, reserved) == 34, "string header layout");

// Offsets and values of the storage block.
struct StringBlock {
    static constexpr std::uint32_t kGuard = 0x0000ABCD;
    static constexpr std::size_t kLeadingGuard = 0;
    static constexpr std::size_t kHeaderPointer = 4;
    static constexpr std::size_t kInnerGuard = 12;
    static constexpr std::size_t kCharacters = 16;
    static constexpr std::size_t kGuardSize = 4;
    static constexpr std::size_t kDefaultGrowStep = 64;
};

template <typename TChar>
struct ChTraitsCRT {
    static std::size_t GetLength(const TChar* text) noexcept {
        std::size_t length = 0;
        while (text[length] != TChar()) ++length;
        return length;
    }
};

template <>
struct ChTraitsCRT<char> {
    static std::size_t GetLength(const char* text) noexcept { return std::strlen(text); }
};

// TMemMgr supplies the module's manager through a static Instance(). The
// integer argument takes no part in the layout or behaviour; the interface
// only ever uses 1.
template <typename TChar, typename TMemMgr, typename TTraits, int N>
class StringT {
public:
    StringT() noexcept = default;
    explicit StringT(const TChar* text) { Assign(text); }

    // A string over storage it does not own, as a host may build one: `block`
    // and `header` stay the caller's and must outlive the string, which frames
    // the block (guards, header pointer, the empty text) and never frees
    // either. A text that fits is assigned into the block; a longer one grows
    // onto a block of this module's memory manager, which Destroy frees. On
    // the caller's stack it holds short texts without allocating.
    template <std::size_t BlockBytes>
    StringT(StringHeader& header, unsigned char (&block)[BlockBytes]) noexcept {
        static_assert(BlockBytes > kOverhead, "the block holds at least one character");
        const std::size_t capacity = (BlockBytes - kOverhead) / sizeof(TChar);
        header = StringHeader{&TMemMgr::Instance(), 0, capacity, StringBlock::kDefaultGrowStep, 0, 0, {}};
        WriteGuard(block + StringBlock::kLeadingGuard);
        StringHeader* const at = &header;
        std::memcpy(block + StringBlock::kHeaderPointer, &at, sizeof at);
        WriteGuard(block + StringBlock::kInnerGuard);
        WriteGuard(block + BlockSize(capacity) - StringBlock::kGuardSize);
        m_text = reinterpret_cast<TChar*>(block + StringBlock::kCharacters);
        m_text[0] = TChar();
        m_text[capacity] = TChar();
    }
    StringT(const StringT& other) { CopyFrom(other); }
    StringT(StringT&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    StringT& operator=(const StringT& other) {
        CopyFrom(other);
        return *this;
    }
    StringT& operator=(StringT&& other) noexcept {
        if (this != &other) {
            Destroy();
            m_text = other.m_text;
            other.m_text = nullptr;
        }
        return *this;
    }
    ~StringT() { Destroy(); }

    // Copies `length` characters, or up to the terminating zero when it is -1.
    // Null text is the empty text. The source may lie inside this string's own
    // characters: it fits the current storage then, so no growth moves it.
    void Assign(const TChar* text, std::ptrdiff_t length) {
        const std::size_t count = RequestedLength(text, length);
        if (!HasRoomFor(count) && !Grow(count)) Fail();
        if (count != 0) std::memmove(m_text, text, count * sizeof(TChar));
        m_text[count] = TChar();
        Header()->length = count;
        if (!GuardsIntact()) Fail();
    }

    void Assign(const TChar* text) {
        if (text == nullptr) {
            AssignEmpty();
            return;
        }
        if (text == m_text) return;  // already holds exactly these characters
        Assign(text, -1);
    }

    void CopyFrom(const StringT& source) {
        if (&source == this) return;
        if (!source.GuardsIntact()) Fail();
        Assign(source.GetText(), static_cast<std::ptrdiff_t>(source.GetLength()));
    }

    // Gives the string storage for exactly `capacity` characters; false (and
    // nothing changed) when no storage can be had.
    bool Reserve(std::size_t capacity) {
        if (capacity > kMaxCapacity) return false;
        StringHeader* header = Header();
        const bool fresh_header = header == nullptr;
        if (fresh_header) {
            header = MakeHeader();
            if (header == nullptr) return false;
        }
        if (header->mem_mgr == nullptr) return ReserveFailed(header, fresh_header);
        unsigned char* old_block = fresh_header ? nullptr : Block();
        unsigned char* owned_block = header->owns_block != 0 ? old_block : nullptr;
        const std::size_t old_capacity = header->capacity;
        const std::size_t size = BlockSize(capacity);

        unsigned char* block = static_cast<unsigned char*>(header->mem_mgr->Realloc(owned_block, size));
        if (block == nullptr) {
            block = static_cast<unsigned char*>(header->mem_mgr->Alloc(size));
            if (block == nullptr) return ReserveFailed(header, fresh_header);
            if (owned_block != nullptr) {
                std::memcpy(block, owned_block, BlockSize(Min(old_capacity, capacity)));
                header->mem_mgr->Free(owned_block);
            }
        }
        if (owned_block == nullptr) std::memset(block, 0, size);
        if (old_block != nullptr && owned_block == nullptr) {
            std::memcpy(block, old_block, BlockSize(Min(old_capacity, capacity)));
        }
        Frame(block, header, capacity);
        return true;
    }

    const TChar* GetText() const noexcept {
        static constexpr TChar kEmpty[1] = {};
        return m_text != nullptr ? m_text : kEmpty;
    }

    std::size_t GetLength() const noexcept {
        if (m_text == nullptr) return 0;
        const StringHeader* header = Header();
        return header != nullptr ? header->length : TTraits::GetLength(m_text);
    }

    void Destroy() {
        if (m_text == nullptr) return;
        if (!GuardsIntact()) Fail();
        StringHeader* header = Header();
        if (header != nullptr) {
            IMemMgr* mem_mgr = header->mem_mgr;
            if (mem_mgr != nullptr) {
                if (header->owns_block != 0) mem_mgr->Free(Block());
                mem_mgr->Release();
            }
            if (header->owns_header != 0) delete header;
        }
        m_text = nullptr;
    }

private:
    static constexpr std::size_t kOverhead =
        StringBlock::kCharacters + sizeof(TChar) + StringBlock::kGuardSize;
    static constexpr std::size_t kMaxCapacity = (static_cast<std::size_t>(-1) - kOverhead) / sizeof(TChar);

    [[noreturn]] static void Fail() noexcept { std::terminate(); }

    static std::size_t Min(std::size_t a, std::size_t b) noexcept { return a < b ? a : b; }
    static std::size_t Max(std::size_t a, std::size_t b) noexcept { return a > b ? a : b; }

    // Bytes of a block for `capacity` characters: guard, header pointer, guard,
    // characters and their terminating zero, guard.
    static std::size_t BlockSize(std::size_t capacity) noexcept {
        return capacity * sizeof(TChar) + kOverhead;
    }

    static std::uint32_t ReadGuard(const unsigned char* at) noexcept {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    static void WriteGuard(unsigned char* at) noexcept {
        const std::uint32_t value = StringBlock::kGuard;
        std::memcpy(at, &value, sizeof value);
    }

    static std::size_t RequestedLength(const TChar* text, std::ptrdiff_t length) noexcept {
        if (text == nullptr) return 0;
        if (length == -1) return TTraits::GetLength(text);
        if (length < 0) Fail();  // no caller can mean a negative count
        return static_cast<std::size_t>(length);
    }

    static StringHeader* MakeHeader() noexcept {
        return new (std::nothrow)
            StringHeader{&TMemMgr::Instance(), 0, 0, StringBlock::kDefaultGrowStep, 0, 1, {}};
    }

    // A header made for a reserve that failed is not kept: nothing has changed.
    static bool ReserveFailed(StringHeader* header, bool fresh_header) noexcept {
        if (fresh_header) delete header;
        return false;
    }

    unsigned char* Block() const noexcept {
        return reinterpret_cast<unsigned char*>(m_text) - StringBlock::kCharacters;
    }

    // The header named by the block; null for a null string or a block without one.
    StringHeader* Header() const noexcept {
        if (m_text == nullptr) return nullptr;
        StringHeader* header;
        std::memcpy(&header, Block() + StringBlock::kHeaderPointer, sizeof header);
        return header;
    }

    bool GuardsIntact() const noexcept {
        if (m_text == nullptr) return true;
        const unsigned char* block = Block();
        if (ReadGuard(block + StringBlock::kLeadingGuard) != StringBlock::kGuard) return false;
        if (ReadGuard(block + StringBlock::kInnerGuard) != StringBlock::kGuard) return false;
        const StringHeader* header = Header();
        return header == nullptr || ReadGuard(block + BlockSize(header->capacity) -
                                              StringBlock::kGuardSize) == StringBlock::kGuard;
    }

    void Frame(unsigned char* block, StringHeader* header, std::size_t capacity) noexcept {
        WriteGuard(block + StringBlock::kLeadingGuard);
        std::memcpy(block + StringBlock::kHeaderPointer, &header, sizeof header);
        WriteGuard(block + StringBlock::kInnerGuard);
        WriteGuard(block + BlockSize(capacity) - StringBlock::kGuardSize);
        m_text = reinterpret_cast<TChar*>(block + StringBlock::kCharacters);
        m_text[capacity] = TChar();
        header->capacity = capacity;
        header->owns_block = 1;
        if (header->length > capacity) header->length = capacity;
    }

    bool HasRoomFor(std::size_t count) const noexcept {
        const StringHeader* header = Header();
        return header != nullptr && header->capacity >= count && header->capacity != 0;
    }

    // Grows by at least the grow step, at least doubling up to 1024 characters
    // and by at least 1024 beyond, so that appending in small pieces stays cheap.
    bool Grow(std::size_t count) {
        const StringHeader* header = Header();
        const std::size_t capacity = header != nullptr ? header->capacity : 0;
        const std::size_t step = header != nullptr ? header->grow_step : StringBlock::kDefaultGrowStep;
        std::size_t increase = Max(step, count > capacity ? count - capacity : 0);
        increase = Max(increase, capacity < 1024 ? capacity : 1024);
        if (increase > kMaxCapacity - capacity) return false;
        return Reserve(capacity + increase) && Header()->capacity >= count;
    }

    void AssignEmpty() {
        const StringHeader* header = Header();
        if (header == nullptr || header->capacity < header->grow_step) {
            const std::size_t step = header != nullptr ? header->grow_step : StringBlock::kDefaultGrowStep;
            if (!Reserve(step)) Fail();
        }
        m_text[0] = TChar();
        Header()->length = 0;
        if (!GuardsIntact()) Fail();
    }

    TChar* m_text = nullptr;
};

using StringA = StringT<char, StringMemMgr, ChTraitsCRT<char>, 1>;

static_assert(sizeof(StringA) == 8, "a string is one pointer");

}  // namespace qv
