#pragma once
// The texts of a string list that the library filled, shared by the typed
// reads and the change listener. A detail of typed_reads.hpp and
// settings_changes.hpp; list_texts itself is part of both.
#include <memory>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <vector>

namespace splitrun {

// The texts of a list of ids, in the list's order. The enumerator is released
// by the code of the module that made the list, as the list requires.
inline std::vector<std::string> list_texts(const string_list& list) {
    struct releaser {
        void operator()(qv::IConstListEnum<string>* position) const noexcept { position->Release(); }
    };
    std::vector<std::string> texts;
    const std::unique_ptr<qv::IConstListEnum<string>, releaser> position(list.GetConstEnum());
    for (; position->IsValid(); position->Next())
        texts.emplace_back(position->Current()->GetText(), position->Current()->GetLength());
    return texts;
}

}  // namespace splitrun
