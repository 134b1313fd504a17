#pragma once
// A disk as a power cut leaves it, in the manner of LevelDB's fault-injection
// environment and SQLite's crash tests: it is told, step by step, what a file
// layer asked of the system, and says what a file may hold after a power cut
// at any step. What was written to a file but not flushed is lost; a change
// of the folder (a file made, renamed or removed) that no flush of the folder
// made durable may be undone, the later ones before the earlier ones, as a
// journal of the folder's changes is replayed up to some point. One folder.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitrun::testing {

class power_cut_disk {
public:
    using file_id = std::size_t;

    // A file that is on the disk, flushed, before the steps begin.
    void place(const std::string& name, const std::string& content);

    // The steps, as the system carried them out.
    file_id create(const std::string& name);
    void write(file_id file, std::string_view bytes);
    void flush(file_id file);
    void rename(const std::string& from, const std::string& to);
    void remove(const std::string& name);
    void flush_folder();
    // A step that changes nothing on the disk (a close, a refused call): a
    // point to cut at all the same.
    void note(std::string what);

    // The name `file` has now; empty when it has none.
    std::string name_of(file_id file) const;

    std::size_t steps() const noexcept { return steps_.size(); }
    // What step `index` (counting from 0) was, for a failure's message.
    std::string describe_step(std::size_t index) const;

    // Every content `name` may have after a power cut once the first `done`
    // steps were carried out, each once; nothing for no such file.
    std::vector<std::optional<std::string>> after_cut(std::size_t done, const std::string& name) const;
    // Every file as the system shows it after all the steps, by name.
    std::map<std::string, std::string> now() const;

private:
    enum class kind { create, write, flush, rename, remove, flush_folder, note };
    struct step {
        kind what;
        file_id file = 0;
        std::string name;   // the created, renamed or removed name; a note's text
        std::string to;     // a rename's new name
        std::string bytes;  // a write's
    };
    struct state;
    state replay(std::size_t done) const;
    // A change of the folder applied to its names.
    static void change_folder(std::map<std::string, file_id>& names, const step& change);

    struct placed_file {
        std::string name;
        std::string content;
        file_id file;
    };
    std::vector<placed_file> placed_;
    std::vector<step> steps_;
    file_id files_ = 0;
};

}  // namespace splitrun::testing
