#include "events/secret_bytes.hpp"

#include <utility>

#include "events/secret_memory.hpp"

namespace splitrun {

void wipe_memory(void* memory, std::size_t size) noexcept {
    auto* bytes = static_cast<volatile std::uint8_t*>(memory);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

secret_bytes::secret_bytes(std::size_t size) noexcept {
    if (size == static_cast<std::size_t>(-1)) return;
    bytes_ = static_cast<std::uint8_t*>(allocate_secret_memory(size + 1));
    if (bytes_ == nullptr) return;
    size_ = size;
    capacity_ = size + 1;
}

secret_bytes::secret_bytes(secret_bytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

secret_bytes& secret_bytes::operator=(secret_bytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void secret_bytes::truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    wipe_memory(bytes_ + size, size_ - size);
    size_ = size;
}

void secret_bytes::clear() noexcept {
    if (bytes_ == nullptr) return;
    wipe_memory(bytes_, capacity_);
    release_secret_memory(bytes_, capacity_);
    bytes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace splitrun
