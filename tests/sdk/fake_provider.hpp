#pragma once
// A settings provider that serves value texts from a map, as the library
// would from its stored settings, and records how it was called.
#include <map>
#include <optional>
#include <splitrun/settings_provider.hpp>
#include <string>
#include <vector>

namespace splitrun::testing {

class fake_provider final : public settings_provider {
public:
    struct value_call {
        std::string name;
        std::optional<std::uint32_t> timeout_ms;  // none: the overload without a time-out
        std::int32_t cached_only;
    };

    // The stored settings; none: nothing is stored.
    std::optional<std::map<std::string, std::string>> value_texts = std::map<std::string, std::string>{};
    std::vector<std::string> ids;
    std::int32_t refresh_status = status::ok;  // what a read with cached_only 0 gives
    // What a successful refresh stores; none: the refresh keeps what is stored.
    std::optional<std::map<std::string, std::string>> cloud_answer;
    std::vector<value_call> calls;
    std::vector<std::int32_t> values_calls;  // cached_only of each get_values

    void* query_interface(interface_id) override { return this; }
    std::int32_t get_values(settings_visitor& visitor, std::uint32_t, std::int32_t cached_only) override {
        return visit_all(visitor, cached_only);
    }
    std::int32_t get_values(settings_visitor& visitor, std::int32_t cached_only) override {
        return visit_all(visitor, cached_only);
    }
    std::int32_t get_value(const char* name, string& value, std::uint32_t timeout_ms,
                           std::int32_t cached_only) override {
        return lookup(name, value, timeout_ms, cached_only);
    }
    std::int32_t get_value(const char* name, string& value, std::int32_t cached_only) override {
        return lookup(name, value, std::nullopt, cached_only);
    }
    std::int32_t get_testcase_ids(string_list& list) override {
        list.Clear();
        if (!value_texts) return status::ok;
        for (const std::string& id : ids) list.Append(string(id.c_str()));
        return status::ok;
    }
    void set_storage_path(const wchar_t*) override {}
    std::int32_t set_anon_id(const char*) override { return status::ok; }
    std::int32_t set_app_id(const char*) override { return status::ok; }
    std::int32_t set_app_version(const char*) override { return status::ok; }
    std::int32_t set_update_interval(std::uint32_t) override { return status::ok; }
    void set_field(const char*, const char*) override {}
    void remove_field(const char*) override {}
    std::int32_t enable_tolva_report(const char*, const char*) override { return status::ok; }
    void disable_tolva_report() override {}
    void add_listener(settings_listener*) override {}
    void remove_listener(settings_listener*) override {}
    void start_request_thread() override {}
    void stop_request_thread() override {}

private:
    // The library's refresh_for_read: a failed refresh changes nothing.
    std::int32_t refresh(std::int32_t cached_only) {
        if (cached_only == 0) {
            if (refresh_status != status::ok) return refresh_status;
            if (cloud_answer) value_texts = cloud_answer;
        }
        return value_texts ? status::ok : status::not_found;
    }

    std::int32_t lookup(const char* name, string& value, std::optional<std::uint32_t> timeout_ms,
                        std::int32_t cached_only) {
        calls.push_back({name, timeout_ms, cached_only});
        if (const std::int32_t result = refresh(cached_only); result != status::ok) return result;
        const auto found = value_texts->find(name);
        if (found == value_texts->end()) return status::not_found;
        value.Assign(found->second.data(), static_cast<std::ptrdiff_t>(found->second.size()));
        return status::ok;
    }

    std::int32_t visit_all(settings_visitor& visitor, std::int32_t cached_only) {
        values_calls.push_back(cached_only);
        if (const std::int32_t result = refresh(cached_only); result != status::ok) return result;
        for (const auto& [name, text] : *value_texts)
            visitor.visit(string(name.c_str()), string(text.c_str()));
        return status::ok;
    }
};

}  // namespace splitrun::testing
