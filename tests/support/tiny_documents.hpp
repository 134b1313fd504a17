#pragma once
// Answers and storage files made of tiny members, built to reach a reader's
// counts with the fewest bytes: a head, `count` elements and a tail. They are
// made piece by piece where they go (a text, a file), so that making one
// never holds it twice and a process's peak before reading it is what it
// holds then.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace splitrun::testing {

struct tiny_document {
    const char* name;
    bool storage;  // a storage file, else an answer (a JSON-RPC envelope)
    const char* head;
    std::size_t count;
    bool ids;  // distinct ids of ten bytes with their comma, else zeros
    const char* tail;

    std::size_t size() const { return std::strlen(head) + count * (ids ? 10 : 2) - 1 + std::strlen(tail); }

    // Hands the document to out(std::string_view) in pieces.
    template <typename Out>
    void write(Out&& out) const {
        out(std::string_view(head));
        char element[16];
        for (std::size_t i = 0; i < count; ++i) {
            const int length = ids ? std::snprintf(element, sizeof element, "%s\"%07zu\"", i ? "," : "", i)
                                   : std::snprintf(element, sizeof element, "%s0", i ? "," : "");
            out(std::string_view(element, static_cast<std::size_t>(length)));
        }
        out(std::string_view(tail));
    }

    std::string text() const {
        std::string made;
        made.reserve(size());
        write([&made](std::string_view piece) { made += piece; });
        return made;
    }
};

// The heads and tails that put the elements where each count is taken.
inline constexpr const char* answer_settings_head =
    R"({"id":2,"jsonrpc":"2.0","result":{"ids":[],"settings":[)";
inline constexpr const char* answer_ids_head = R"({"id":2,"jsonrpc":"2.0","result":{"settings":{},"ids":[)";
inline constexpr const char* answer_tail = "]}}";
inline constexpr const char* answer_values_head = R"({"id":2,"jsonrpc":"2.0","x":[)";
inline constexpr const char* answer_values_tail = R"(],"result":{"settings":{},"ids":[]}})";
inline constexpr const char* storage_settings_head =
    R"({"version":1,"app_version":"9","cache":{"last_update":1,"ids":[],"settings":[)";
inline constexpr const char* storage_ids_head =
    R"({"version":1,"app_version":"9","cache":{"last_update":1,"settings":{},"ids":[)";
inline constexpr const char* storage_tail = "]}}";
inline constexpr const char* storage_values_head = R"({"version":1,"fields":[)";
inline constexpr const char* storage_values_tail = "]}";

}  // namespace splitrun::testing
