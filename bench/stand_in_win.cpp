// Providers as a Windows host gets them: from splitrun.dll beside this
// program, through its exports. The library loads the signed stand-in
// qvnc.dll beside itself, verified as it verifies the maker's; the stand-in
// is scripted through its control exports, loaded by the same full path so
// that both share one module.
#include <windows.h>

#include <stdexcept>

#include "bench_host.hpp"
#include "events/fake_qvec_driver.hpp"
#include "fakes/qvnc/fake_qvnc_driver.hpp"
#include "host/host_library.hpp"
#include "platform/trust/module_directory.hpp"
#include "test_ciphertexts.hpp"

namespace splitrun::bench {

namespace {

testing::host_library& library() {
    static testing::host_library loaded;
    return loaded;
}

testing::fake_qvnc_driver& cloud() {
    static testing::fake_qvnc_driver driver;
    return driver;
}

testing::fake_qvec_driver& events() {
    static testing::fake_qvec_driver driver(get_module_directory(nullptr) + L"qvec.dll");
    return driver;
}

// What the stand-in hands out: pointers into the caller's texts.
std::vector<const char*>& handed_out() {
    static std::vector<const char*> texts;
    return texts;
}

}  // namespace

void provider_deleter::operator()(settings_provider* provider) const noexcept {
    library().destroy(provider_object_name, provider);
}

void load_provider_library() {
    (void)library();
}

provider_handle make_provider() {
    void* object = nullptr;
    if (library().create(provider_object_name, &settings_provider_id, &object) != status::ok ||
        object == nullptr)
        throw std::runtime_error("QvCreateObject made no provider");
    return provider_handle(static_cast<settings_provider*>(object));
}

namespace stand_in {

void hand_out(const std::vector<std::string>& envelopes) {
    std::vector<const char*>& texts = handed_out();
    texts.clear();
    for (const std::string& text : envelopes) texts.push_back(text.c_str());
    cloud().hand_out(texts.data(), static_cast<std::int32_t>(texts.size()));
}

void delay_answers(std::chrono::milliseconds delay) {
    cloud().set_ask_delay_ms(static_cast<std::uint32_t>(delay.count()));
}

void set_cloud_up(bool up) {
    cloud().set_cloud_status(up ? 0 : 1);
}

std::size_t asks() {
    return static_cast<std::size_t>(cloud().record().ask_calls);
}

void reset() {
    cloud().reset();
    handed_out().clear();
}

void delay_event_init(std::chrono::milliseconds delay) {
    events().set_init_delay_ms(static_cast<std::uint32_t>(delay.count()));
}

const char* good_api_key() {
    return testing::recipe_keys[5].base64;
}

const char* refused_api_key() {
    return "not base64!";
}

}  // namespace stand_in

}  // namespace splitrun::bench
