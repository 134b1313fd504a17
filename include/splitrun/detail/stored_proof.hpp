#pragma once
// How a typed read that found no setting tells "no such name" from "nothing
// stored yet": status 6 means either. get_values tells them apart (it gives 6
// only when nothing is stored), but it hands over every setting, and among
// thousands of settings that walk costs a thousand times the read. One bit
// is wanted, and a cached get_value of any name that is stored gives it: so
// the walk keeps one name (the one with the shortest value text) per
// provider, and the next miss reads that name instead. A proof that no longer
// holds (the name went, or another provider now lives at that address) only
// costs the walk again; it is never believed without the read. A detail of
// typed_reads.hpp.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <utility>

namespace splitrun::stored_proof {

// The proofs of the providers a host has, a few. A miss reads them without a
// lock: a proof name of up to short_name bytes lies in the entry itself, as
// words that a reader copies and then checks, by the table's version, that
// no change came in between (a change is rare: at the first miss, and when a
// proof has gone). Only a longer name, or a read that met a change, takes
// the lock.
class proof_table {
public:
    static constexpr std::size_t short_name = 127;

    // A proof name, held for one read: in place when short, as most names are.
    class name_buffer {
    public:
        name_buffer() noexcept = default;
        name_buffer(const name_buffer&) = delete;
        name_buffer& operator=(const name_buffer&) = delete;

        const char* c_str() const noexcept { return long_ ? long_name_.c_str() : short_; }

    private:
        friend class proof_table;
        char short_[short_name + 1];
        std::string long_name_;
        bool long_ = false;
    };

    // Never destroyed: a typed read during the host's static destruction
    // must still find it.
    static proof_table& instance() {
        static proof_table* const table = new proof_table;
        return *table;
    }

    // The proof name of `provider` into `name`; false when there is none.
    // A short name costs no lock and no allocation, so that a miss costs two
    // reads and little more.
    bool find(const settings_provider* provider, name_buffer& name) {
        const std::uint64_t before = version_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            bool found = false;
            bool short_enough = true;
            for (const entry& held : entries_) {
                if (held.provider.load(std::memory_order_acquire) != provider) continue;
                found = true;
                short_enough = copy_short(held, name);
                break;
            }
            // The entry's loads acquire what a change stored: this load comes
            // after them, and sees that change's version if they saw any of it.
            if (short_enough && version_.load(std::memory_order_relaxed) == before) return found;
        }
        const std::lock_guard lock(mutex_);
        for (const entry& held : entries_) {
            if (held.provider.load(std::memory_order_relaxed) != provider) continue;
            if (!copy_short(held, name)) {
                name.long_name_ = held.long_name;
                name.long_ = true;
            }
            return true;
        }
        return false;
    }

    void remember(const settings_provider* provider, const std::string& name) {
        const std::lock_guard lock(mutex_);
        entry* slot = nullptr;
        for (entry& held : entries_)
            if (held.provider.load(std::memory_order_relaxed) == provider) slot = &held;
        if (slot == nullptr) slot = &entries_[next_++ % capacity];  // a host has few providers
        std::string long_name = name.size() > short_name ? name : std::string();
        change([&] {
            slot->provider.store(provider, std::memory_order_release);
            slot->length.store(name.size(), std::memory_order_release);
            if (name.size() <= short_name) store_words(*slot, name);
        });
        slot->long_name = std::move(long_name);  // read under the lock only
    }

    void forget(const settings_provider* provider) {
        const std::lock_guard lock(mutex_);
        for (entry& held : entries_) {
            if (held.provider.load(std::memory_order_relaxed) != provider) continue;
            change([&] { held.provider.store(nullptr, std::memory_order_release); });
            held.long_name.clear();
        }
    }

private:
    static constexpr std::size_t capacity = 8;
    static constexpr std::size_t words = (short_name + 1) / 8;
    struct entry {
        std::atomic<const settings_provider*> provider{nullptr};
        std::atomic<std::size_t> length{0};
        std::atomic<std::uint64_t> word[words] = {};  // a short name's bytes, then zeros
        std::string long_name;                        // a longer one
    };

    // Runs `write` as one change that readers see whole or not at all; under
    // the lock. Its stores release: one that a reader sees brings the odd
    // version before it along.
    template <typename Write>
    void change(Write&& write) {
        const std::uint64_t version = version_.load(std::memory_order_relaxed);
        version_.store(version + 1, std::memory_order_relaxed);
        write();
        version_.store(version + 2, std::memory_order_release);
    }

    static void store_words(entry& held, const std::string& name) {
        for (std::size_t i = 0; i < words; ++i) {
            std::uint64_t word = 0;
            const std::size_t at = 8 * i;
            if (at < name.size())
                std::memcpy(&word, name.data() + at, name.size() - at < 8 ? name.size() - at : 8);
            held.word[i].store(word, std::memory_order_release);
        }
    }

    // False when the name is too long for the words (and is in long_name).
    static bool copy_short(const entry& held, name_buffer& name) {
        const std::size_t length = held.length.load(std::memory_order_acquire);
        if (length > short_name) return false;
        for (std::size_t i = 0; 8 * i <= length; ++i) {
            const std::uint64_t word = held.word[i].load(std::memory_order_acquire);
            std::memcpy(name.short_ + 8 * i, &word, 8);
        }
        name.short_[length] = '\0';
        name.long_ = false;
        return true;
    }

    std::atomic<std::uint64_t> version_{0};  // odd while a change is being made
    std::mutex mutex_;                       // changes, and the reads of long names
    entry entries_[capacity];
    std::size_t next_ = 0;
};

// Keeps the name whose value text is shortest, so that reading it back is
// cheap. Runs inside the library's get_values: nothing may leave it.
class proof_finder final : public settings_visitor {
public:
    void visit(const string& name, const string& value) override {
        if (found && value.GetLength() >= value_length) return;
#if QV_HAS_EXCEPTIONS
        try {
            found.emplace(name.GetText(), name.GetLength());
        } catch (...) {
            found.reset();  // no proof, the answer stays right
            return;
        }
#else
        found.emplace(name.GetText(), name.GetLength());
#endif
        value_length = value.GetLength();
    }

    std::optional<std::string> found;
    std::size_t value_length = 0;
};

// True when nothing is stored, false when settings are (the name looked up is
// then simply missing). The proof's value text goes into `scratch`, which
// the caller does not need (a string of the read's own, which holds the
// short text without allocating).
inline bool nothing_stored(settings_provider& provider, string& scratch) {
    proof_table& proofs = proof_table::instance();
    proof_table::name_buffer proof;
    if (proofs.find(&provider, proof) && provider.get_value(proof.c_str(), scratch, 1) == status::ok)
        return false;
    proof_finder finder;
    const std::int32_t result = provider.get_values(finder, 1);
    if (finder.found)
        proofs.remember(&provider, std::move(*finder.found));
    else
        proofs.forget(&provider);
    return result == status::not_found;
}

}  // namespace splitrun::stored_proof
