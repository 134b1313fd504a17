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
#include <cstddef>
#include <mutex>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <utility>

namespace splitrun::stored_proof {

class proof_table {
public:
    // Never destroyed: a typed read during the host's static destruction
    // must still find it.
    static proof_table& instance() {
        static proof_table* const table = new proof_table;
        return *table;
    }

    std::optional<std::string> find(const settings_provider* provider) {
        const std::lock_guard lock(mutex_);
        for (const entry& held : entries_)
            if (held.provider == provider) return held.name;
        return std::nullopt;
    }

    void remember(const settings_provider* provider, std::string name) {
        const std::lock_guard lock(mutex_);
        entry* slot = nullptr;
        for (entry& held : entries_)
            if (held.provider == provider) slot = &held;
        if (slot == nullptr) slot = &entries_[next_++ % capacity];  // a host has few providers
        *slot = {provider, std::move(name)};
    }

    void forget(const settings_provider* provider) {
        const std::lock_guard lock(mutex_);
        for (entry& held : entries_)
            if (held.provider == provider) held = {};
    }

private:
    static constexpr std::size_t capacity = 8;
    struct entry {
        const settings_provider* provider = nullptr;
        std::string name;
    };
    std::mutex mutex_;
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
// then simply missing).
inline bool nothing_stored(settings_provider& provider) {
    proof_table& proofs = proof_table::instance();
    if (const std::optional<std::string> proof = proofs.find(&provider)) {
        string ignored;
        if (provider.get_value(proof->c_str(), ignored, 1) == status::ok) return false;
    }
    proof_finder finder;
    const std::int32_t result = provider.get_values(finder, 1);
    if (finder.found)
        proofs.remember(&provider, std::move(*finder.found));
    else
        proofs.forget(&provider);
    return result == status::not_found;
}

}  // namespace splitrun::stored_proof
