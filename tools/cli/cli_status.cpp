#include "cli_status.hpp"

#include <splitrun/settings_provider.hpp>

namespace splitrun::cli {

namespace {

std::string storage_file(const status_context& context) {
    return context.storage_folder + "\\splitrun_storage.json";
}

std::string with_status(std::int32_t status, const std::string& text) {
    return text + " (status " + std::to_string(status) + ")";
}

std::string describe_creation(std::int32_t status) {
    switch (status) {
        case status::construction_failed:
            return with_status(status, "splitrun.dll could not build its settings provider") +
                   ". Check:\n"
                   "  - qvnc.dll lies beside splitrun.dll (for development: the development cloud of the "
                   "SDK's devkit/ folder, or of a build tree's demo/ folder)\n"
                   "  - it is signed and unaltered since signing, and exports every function the library "
                   "needs\n"
                   "  - --trace 2 logs the step that failed; splitrun-logread prints the log";
        case status::interface_not_offered:
        case status::unknown_object:
            return with_status(status,
                               "splitrun.dll does not offer the settings provider this program knows") +
                   ": splitrun.dll and splitrun-cli come from different versions.";
        default:
            return with_status(status, "QvCreateObject failed");
    }
}

// A missing application id or version fails every refresh before the cloud is
// asked; only when both are known can the cloud be the cause.
std::string describe_refresh_failure(const status_context& context) {
    std::string text = with_status(status::refresh_failed, "the refresh before the read failed");
    if (context.app_id_missing || context.app_version_missing) {
        std::string causes;
        if (context.app_id_missing)
            causes =
                "no application id: --app-id was not given, none is remembered from an earlier --app-id, "
                "and " +
                context.storage_folder + "\\splitrun_config.json has no \"app_id\"";
        if (context.app_version_missing)
            causes += std::string(causes.empty() ? "" : "; and ") +
                      "no application version: --app-version was not given and " + storage_file(context) +
                      " holds none";
        return text + ": " + causes + ". The library asks the cloud nothing without both.";
    }
    return text +
           ": no usable answer came from the cloud, so nothing was read. Check:\n"
           "  - qvnc.dll beside splitrun.dll reaches the cloud: it may be down, or slower than the time-out "
           "(--timeout)\n"
           "  - --cached reads what " +
           storage_file(context) + " holds instead; --trace 2 logs the cause";
}

std::string describe_not_found(const status_context& context) {
    if (context.nothing_stored) {
        std::string text = with_status(status::not_found, "nothing is stored") + ": " +
                           storage_file(context) + " holds no settings";
        if (context.cached)
            text +=
                " yet. Run once without --cached while the cloud is up, so that an answer is fetched and "
                "stored.";
        else
            text += ", and the cloud's answer carried none.";
        return text;
    }
    return with_status(status::not_found, "there is no setting named \"" + context.setting + "\"") +
           ": the stored answer lacks it; `values` lists the settings it has.";
}

std::string describe_read(std::int32_t status, const status_context& context) {
    switch (status) {
        case status::refresh_failed:
            return describe_refresh_failure(context);
        case status::not_found:
            return describe_not_found(context);
        case status::invalid_argument:
            return with_status(status, "the library refused the read's arguments");
        default:
            return with_status(status, "the read failed with a status the library does not document");
    }
}

}  // namespace

int exit_code_for(std::int32_t status, step during) {
    if (status == status::ok) return exit_code::ok;
    switch (during) {
        case step::create:
            return exit_code::creation_failed;
        case step::set_app_version:
            return status == status::invalid_argument ? exit_code::usage : exit_code::failure;
        case step::read:
            if (status == status::refresh_failed) return exit_code::refresh_failed;
            if (status == status::not_found) return exit_code::not_found;
            return exit_code::failure;
    }
    return exit_code::failure;
}

std::string describe_status(std::int32_t status, const status_context& context) {
    if (status == status::ok) return "done";
    switch (context.during) {
        case step::create:
            return describe_creation(status);
        case step::set_app_version:
            if (status == status::invalid_argument)
                return with_status(status, "the library refused the application version \"" +
                                               context.app_version + "\"") +
                       ": a version is decimal digits and dots that does not end in a dot, such as 1.2.3 or "
                       "10.";
            return with_status(status, "set_app_version failed");
        case step::read:
            return describe_read(status, context);
    }
    return with_status(status, "unexpected status");
}

}  // namespace splitrun::cli
