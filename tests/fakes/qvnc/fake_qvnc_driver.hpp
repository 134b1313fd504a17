#pragma once
// Drives the signed stand-in qvnc.dll beside the test program. Loading it by
// the full path the client uses shares one module instance with the client.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "fakes/qvnc/fake_qvnc_control.h"
#include "platform/trust/module_directory.hpp"

namespace splitrun::testing {

class fake_qvnc_driver {
public:
    explicit fake_qvnc_driver(const std::wstring& folder = get_module_directory(nullptr))
        : module_(LoadLibraryW((folder + L"qvnc.dll").c_str())) {
        if (module_ == nullptr) throw std::runtime_error("the stand-in qvnc.dll is missing");
        reset = get<fake_qvnc_reset_fn>("fake_qvnc_reset");
        set_init_status = get<fake_qvnc_set_status_fn>("fake_qvnc_set_init_status");
        set_callback_status = get<fake_qvnc_set_status_fn>("fake_qvnc_set_callback_status");
        set_get_option_status = get<fake_qvnc_set_status_fn>("fake_qvnc_set_get_option_status");
        set_cloud_status = get<fake_qvnc_set_status_fn>("fake_qvnc_set_cloud_status");
        set_ask_status = get<fake_qvnc_set_status_fn>("fake_qvnc_set_ask_status");
        set_ask_delay_ms = get<fake_qvnc_set_delay_fn>("fake_qvnc_set_ask_delay_ms");
        set_answer = get<fake_qvnc_set_answer_fn>("fake_qvnc_set_answer");
        hand_out = get<fake_qvnc_hand_out_fn>("fake_qvnc_hand_out");
        notify_cloud_up = get<fake_qvnc_reset_fn>("fake_qvnc_notify_cloud_up");
        notify_with_null_context = get<fake_qvnc_reset_fn>("fake_qvnc_notify_with_null_context");
        notify_cloud_up_after = get<fake_qvnc_set_delay_fn>("fake_qvnc_notify_cloud_up_after");
        read_record_fn = get<fake_qvnc_read_record_fn>("fake_qvnc_read_record");
        reset();
    }
    ~fake_qvnc_driver() {
        reset();
        FreeLibrary(module_);
    }
    fake_qvnc_driver(const fake_qvnc_driver&) = delete;
    fake_qvnc_driver& operator=(const fake_qvnc_driver&) = delete;

    fake_qvnc_record record() const {
        fake_qvnc_record r{};
        read_record_fn(&r);
        return r;
    }

    fake_qvnc_reset_fn reset;
    fake_qvnc_set_status_fn set_init_status;
    fake_qvnc_set_status_fn set_callback_status;
    fake_qvnc_set_status_fn set_get_option_status;
    fake_qvnc_set_status_fn set_cloud_status;
    fake_qvnc_set_status_fn set_ask_status;
    fake_qvnc_set_delay_fn set_ask_delay_ms;
    fake_qvnc_set_answer_fn set_answer;
    fake_qvnc_hand_out_fn hand_out;
    fake_qvnc_reset_fn notify_cloud_up;
    fake_qvnc_reset_fn notify_with_null_context;
    fake_qvnc_set_delay_fn notify_cloud_up_after;

private:
    template <typename Function>
    Function get(const char* name) {
        auto* address = reinterpret_cast<void (*)()>(GetProcAddress(module_, name));
        if (address == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
        return reinterpret_cast<Function>(address);
    }

    HMODULE module_;
    fake_qvnc_read_record_fn read_record_fn;
};

}  // namespace splitrun::testing
