#pragma once
// Drives a stand-in qvec.dll. Loading it by the full path the client uses
// shares one module instance with the client; once the driver lets go, the
// module stays loaded only if someone else still holds it.
#include <windows.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "fakes/qvec/fake_qvec_control.h"

namespace splitrun::testing {

// True while any module of the process holds the library file at this path.
inline bool library_loaded(const std::wstring& path) {
    return GetModuleHandleW(path.c_str()) != nullptr;
}

class fake_qvec_driver {
public:
    explicit fake_qvec_driver(std::wstring path)
        : path_(std::move(path)), module_(LoadLibraryW(path_.c_str())) {
        if (module_ == nullptr) throw std::runtime_error("the stand-in qvec.dll is missing");
        reset = get<fake_qvec_reset_fn>("fake_qvec_reset");
        set_init_status = get<fake_qvec_set_status_fn>("fake_qvec_set_init_status");
        set_init_delay_ms = get<fake_qvec_set_delay_fn>("fake_qvec_set_init_delay_ms");
        set_app_id_status = get<fake_qvec_set_status_fn>("fake_qvec_set_app_id_status");
        set_reserved_key_status = get<fake_qvec_set_status_fn>("fake_qvec_set_reserved_key_status");
        set_create_event_fails = get<fake_qvec_set_status_fn>("fake_qvec_set_create_event_fails");
        set_submit_status = get<fake_qvec_set_status_fn>("fake_qvec_set_submit_status");
        set_event_text_status = get<fake_qvec_set_status_fn>("fake_qvec_set_event_text_status");
        read_record_fn = get<fake_qvec_read_record_fn>("fake_qvec_read_record");
        reset();
    }
    ~fake_qvec_driver() {
        reset();
        FreeLibrary(module_);
    }
    fake_qvec_driver(const fake_qvec_driver&) = delete;
    fake_qvec_driver& operator=(const fake_qvec_driver&) = delete;

    const std::wstring& path() const { return path_; }

    // What the stand-in was handed so far (see fake_qvec_control.h).
    nlohmann::json record() const {
        std::string text(read_record_fn(nullptr, 0), '\0');
        read_record_fn(text.data(), static_cast<std::uint32_t>(text.size()));
        text.pop_back();
        return nlohmann::json::parse(text);
    }

    fake_qvec_reset_fn reset;
    fake_qvec_set_status_fn set_init_status;
    fake_qvec_set_delay_fn set_init_delay_ms;
    fake_qvec_set_status_fn set_app_id_status;
    fake_qvec_set_status_fn set_reserved_key_status;
    fake_qvec_set_status_fn set_create_event_fails;
    fake_qvec_set_status_fn set_submit_status;
    fake_qvec_set_status_fn set_event_text_status;

private:
    template <typename Function>
    Function get(const char* name) {
        auto* address = reinterpret_cast<void (*)()>(GetProcAddress(module_, name));
        if (address == nullptr) {
            FreeLibrary(module_);
            throw std::runtime_error(std::string("stand-in lacks ") + name);
        }
        return reinterpret_cast<Function>(address);
    }

    std::wstring path_;
    HMODULE module_;
    fake_qvec_read_record_fn read_record_fn;
};

}  // namespace splitrun::testing
