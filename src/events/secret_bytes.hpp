#pragma once
// A buffer for key material that never gives its memory back unwiped.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace splitrun {

// Overwrites memory with zeros in a way the compiler may not drop as a dead store.
void wipe_memory(void* memory, std::size_t size) noexcept;

// Key material: a buffer that is wiped before its memory goes back, so a key
// does not linger in freed heap blocks. It always holds one zero byte behind
// its contents, so it can be handed on as a NUL-terminated text. Move-only.
class secret_bytes {
public:
    secret_bytes() noexcept = default;
    // `size` zero bytes; not allocated() when the memory cannot be had.
    explicit secret_bytes(std::size_t size) noexcept;
    ~secret_bytes() { clear(); }
    secret_bytes(secret_bytes&& other) noexcept;
    secret_bytes& operator=(secret_bytes&& other) noexcept;
    secret_bytes(const secret_bytes&) = delete;
    secret_bytes& operator=(const secret_bytes&) = delete;

    bool allocated() const noexcept { return bytes_ != nullptr; }
    std::uint8_t* data() noexcept { return bytes_; }
    const std::uint8_t* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_), size_}; }
    const char* c_str() const noexcept {
        return bytes_ != nullptr ? reinterpret_cast<const char*>(bytes_) : "";
    }

    // Keeps the first `size` bytes (no more than it holds) and wipes the rest.
    void truncate(std::size_t size) noexcept;
    // Wipes and releases the contents.
    void clear() noexcept;

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // allocated, the terminating zero included
};

}  // namespace splitrun
