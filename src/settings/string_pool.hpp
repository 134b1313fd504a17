#pragma once
// Strings met while a document is read, gathered in blocks of their bytes:
// each costs its bytes and a length until the reading is accepted, not a
// string object, an allocation and a node of a set, and the pool grows by
// adding a block, never by copying what it holds. A reading that is refused
// halfway (a limit reached, a syntax error) has then cost about the size of
// what it read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace splitrun {

class string_pool {
public:
    // `text` is shorter than 4 GiB: it comes from a document of at most a
    // few tens of megabytes.
    void add(std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        const std::size_t needed = sizeof length + text.size();
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
            blocks_.emplace_back();
            blocks_.back().reserve(needed > block_bytes ? needed : block_bytes);
        }
        std::string& block = blocks_.back();
        char prefix[sizeof length];
        std::memcpy(prefix, &length, sizeof length);
        block.append(prefix, sizeof prefix);
        block.append(text);
        ++count_;
    }

    void clear() noexcept {
        blocks_.clear();
        count_ = 0;
    }

    std::size_t size() const noexcept { return count_; }

    // Calls visit(std::string_view) for each string, in the order added.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const std::string& block : blocks_) {
            std::size_t at = 0;
            while (at < block.size()) {
                std::uint32_t length = 0;
                std::memcpy(&length, block.data() + at, sizeof length);
                at += sizeof length;
                visit(std::string_view(block.data() + at, length));
                at += length;
            }
        }
    }

    std::unordered_set<std::string> to_set() const {
        std::unordered_set<std::string> set;
        set.reserve(count_);
        for_each([&set](std::string_view text) { set.emplace(text); });
        return set;
    }

private:
    static constexpr std::size_t block_bytes = 64 * 1024;

    std::vector<std::string> blocks_;
    std::size_t count_ = 0;
};

}  // namespace splitrun
