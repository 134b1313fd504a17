// Makes the compiler lay out the virtual tables of every interface a host
// calls through, so that their slot order can be read from its dump.
#include <splitrun/settings_provider.hpp>
#include <splitrun/settings_status.hpp>

namespace {

class provider_probe final : public splitrun::settings_provider {
public:
    void* query_interface(splitrun::interface_id) override { return this; }
    std::int32_t get_values(splitrun::settings_visitor&, std::uint32_t, std::int32_t) override { return 0; }
    std::int32_t get_values(splitrun::settings_visitor&, std::int32_t) override { return 0; }
    std::int32_t get_value(const char*, splitrun::string&, std::uint32_t, std::int32_t) override { return 0; }
    std::int32_t get_value(const char*, splitrun::string&, std::int32_t) override { return 0; }
    std::int32_t get_testcase_ids(splitrun::string_list&) override { return 0; }
    void set_storage_path(const wchar_t*) override {}
    std::int32_t set_anon_id(const char*) override { return 0; }
    std::int32_t set_app_id(const char*) override { return 0; }
    std::int32_t set_app_version(const char*) override { return 0; }
    std::int32_t set_update_interval(std::uint32_t) override { return 0; }
    void set_field(const char*, const char*) override {}
    void remove_field(const char*) override {}
    std::int32_t enable_tolva_report(const char*, const char*) override { return 0; }
    void disable_tolva_report() override {}
    void add_listener(splitrun::settings_listener*) override {}
    void remove_listener(splitrun::settings_listener*) override {}
    void start_request_thread() override {}
    void stop_request_thread() override {}
};

class status_probe final : public splitrun::settings_status {
public:
    void* query_interface(splitrun::interface_id) override { return this; }
    std::int32_t get_status(splitrun::status_snapshot&) override { return 0; }
    std::int32_t allow_overrides(std::int32_t) override { return 0; }
    std::int32_t get_value_source(const char*, std::int32_t&) override { return 0; }
    std::int32_t add_status_listener(splitrun::status_listener*) override { return 0; }
    std::int32_t remove_status_listener(splitrun::status_listener*) override { return 0; }
    std::int32_t set_log_hook(splitrun::log_hook*, std::int32_t) override { return 0; }
    std::int32_t overrides_forcing_values(std::int32_t&) override { return 0; }
};

class status_listener_probe final : public splitrun::status_listener {
public:
    void on_status_changed(std::int32_t) override {}
};

class log_hook_probe final : public splitrun::log_hook {
public:
    void on_log_line(const char*, std::uint32_t) override {}
};

class visitor_probe final : public splitrun::settings_visitor {
public:
    void visit(const splitrun::string&, const splitrun::string&) override {}
};

class listener_probe final : public splitrun::settings_listener {
public:
    void on_setting(const char*, const char*) override {}
    void on_testcase_ids(const splitrun::string_list&) override {}
};

}  // namespace

void* make_probes() {
    static provider_probe provider;
    static status_probe status;
    static splitrun::status_snapshot snapshot;
    static visitor_probe visitor;
    static listener_probe listener;
    static status_listener_probe status_listener;
    static log_hook_probe hook;
    static qv::List<qv::StringA> list;
    static void* all[] = {&provider,
                          &status,
                          &snapshot,
                          &visitor,
                          &listener,
                          &status_listener,
                          &hook,
                          &list,
                          list.GetEnum(),
                          list.GetConstEnum(),
                          &qv::StringMemMgr::Instance()};
    return all;
}
