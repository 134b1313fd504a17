// A power cut at every step of a file's replacement, on every file layer:
// this platform's over the system's calls, and the Windows layer's logic over
// simulated Windows systems. Whatever step the cut follows, the file holds
// the old document or the new one: never a part of either, never nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/files/file_io.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/windows_file_calls.hpp"
#include "platform/system/wide_text.hpp"
#include "support/power_cut_disk.hpp"
#include "support/recording_file_calls.hpp"
#include "support/simulated_windows_files.hpp"

namespace splitrun {
namespace {

namespace fs = std::filesystem;
using testing::power_cut_disk;

// A file layer under test, recorded to `disk`.
class layer {
public:
    virtual ~layer() = default;
    virtual const replacement_files& files() const = 0;
    virtual std::wstring target() const = 0;
    // The name the disk knows the target by.
    virtual std::string disk_name() const = 0;
    // The file the replacement finds in its place.
    virtual void place(const std::string& content, bool read_only) = 0;
    // The files as the system shows them, by the disk's names.
    virtual std::map<std::string, std::string> shown() const = 0;
    // Whether a replacement that returned is on the disk for good, or may
    // still be undone by a cut.
    virtual bool durable_once_written() const = 0;

    power_cut_disk disk;
};

// This platform's files in a folder of their own, through the system's calls.
class system_layer final : public layer {
public:
    system_layer() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("splitrun-power-cut-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~system_layer() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const replacement_files& files() const override { return system_.files(); }
    std::wstring target() const override { return (folder_ / "splitrun_storage.json").wstring(); }
    std::string disk_name() const override { return system_.disk_name(target()); }
    void place(const std::string& content, bool) override {
        ASSERT_EQ(replace_file_contents(target(), content).result, write_result::written);
        disk.place(disk_name(), content);
    }
    std::map<std::string, std::string> shown() const override {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder_))
            files[system_.disk_name(entry.path().wstring())] =
                read_whole_file(entry.path().wstring(), 1 << 24).bytes;
        return files;
    }
    bool durable_once_written() const override { return system_.durable_once_written(); }

private:
    fs::path folder_;
    testing::recorded_system_files system_{disk};
};

// The Windows layer's logic over a simulated Windows system.
class simulated_windows_layer final : public layer {
public:
    explicit simulated_windows_layer(testing::simulated_windows_files::version offered) : system_(offered) {}
    const replacement_files& files() const override { return files_; }
    std::wstring target() const override { return L"C:\\storage\\splitrun_storage.json"; }
    std::string disk_name() const override { return to_utf8(target()); }
    void place(const std::string& content, bool read_only) override {
        system_.place(target(), content, read_only);
        disk.place(disk_name(), content);
    }
    std::map<std::string, std::string> shown() const override {
        std::map<std::string, std::string> files;
        for (const auto& [name, content] : system_.files()) files[to_utf8(name)] = content;
        return files;
    }
    bool durable_once_written() const override { return false; }

private:
    testing::simulated_windows_files system_;
    testing::recording_windows_calls recorder_{system_, disk, testing::flushes_seen::in_calls};
    windows_replacement_files files_{recorder_};
};

// Large enough to take several writes, each piece marked with its place.
std::string document(char fill) {
    std::string text;
    for (int piece = 0; text.size() < 150'000; ++piece)
        text += std::to_string(piece) + std::string(997, fill);
    return text;
}

std::string shown(const std::optional<std::string>& content, const std::string& old_text,
                  const std::string& new_text) {
    if (!content) return "no file";
    if (content->empty()) return "an empty file";
    if (*content == old_text) return "the old document";
    if (*content == new_text) return "the new document";
    return std::to_string(content->size()) + " bytes of neither";
}

TEST(power_cut, every_cut_of_a_replacement_leaves_the_old_document_or_the_new) {
    using version = testing::simulated_windows_files::version;
    struct cut_case {
        const char* what;
        std::function<std::unique_ptr<layer>()> make;
        bool old_file;
        bool read_only;
    };
    const auto system = [] { return std::make_unique<system_layer>(); };
    const auto windows = [](version offered) {
        return [offered] { return std::make_unique<simulated_windows_layer>(offered); };
    };
    const cut_case cases[] = {
        {"this system, over a file", system, true, false},
        {"this system, the first file", system, false, false},
        {"Windows 10 1809", windows(version::current), true, false},
        {"Windows 10 1809, the first file", windows(version::current), false, false},
        {"Windows 10 1607, over a read-only file", windows(version::without_read_only_flag), true, true},
        {"Wine, Windows before 10 1607", windows(version::classic_renames_only), true, false},
    };
    const std::string old_text = document('o');
    const std::string new_text = document('n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<layer> files = c.make();
        if (c.old_file) files->place(old_text, c.read_only);
        replace_options options;
        options.files = &files->files();
        const write_outcome outcome = replace_file_contents(
            files->target(),
            [&new_text](content_sink& sink) {
                for (std::size_t at = 0; at < new_text.size(); at += 1000)
                    sink.append(new_text.substr(at, 1000));
                return true;
            },
            options);
        ASSERT_EQ(outcome.result, write_result::written) << describe(outcome.error);

        // The disk heard of every change the system shows: the new file, and
        // no temporary.
        const power_cut_disk& disk = files->disk;
        const std::string name = files->disk_name();
        const auto summary = [&](const std::map<std::string, std::string>& files) {
            std::map<std::string, std::string> shown_files;
            for (const auto& [file, content] : files) shown_files[file] = shown(content, old_text, new_text);
            return shown_files;
        };
        EXPECT_EQ(summary(disk.now()), summary(files->shown()));
        EXPECT_EQ(summary(disk.now()), (std::map<std::string, std::string>{{name, "the new document"}}));

        const std::optional<std::string> old_content =
            c.old_file ? std::optional<std::string>(old_text) : std::nullopt;
        for (std::size_t done = 0; done <= disk.steps(); ++done) {
            const std::string after = done == 0 ? "before the first step" : disk.describe_step(done - 1);
            for (const auto& content : disk.after_cut(done, name))
                EXPECT_TRUE(content == old_content || content == new_text)
                    << "a cut after step " << done << " (" << after << ") leaves "
                    << shown(content, old_text, new_text);
        }
        if (files->durable_once_written()) {
            for (const auto& content : disk.after_cut(disk.steps(), name))
                EXPECT_EQ(shown(content, old_text, new_text), "the new document")
                    << "a cut once the replacement returned may undo it";
        }
    }
}

}  // namespace
}  // namespace splitrun
