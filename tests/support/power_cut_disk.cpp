/*
 * Keeps a log of file and folder steps and answers questions by replaying that log from the placed
 * files onward. Recording only appends, so no disk state is held between calls; each question
 * about names or contents rebuilds it up to the step it concerns. A replay carries two views side
 * by side, what the running system shows and what has been flushed. A power cut is answered from
 * the flushed view plus some leading part of the folder changes made since the folder's last
 * flush.
 */
#include "support/power_cut_disk.hpp"

#include <algorithm>
#include <utility>

namespace splitrun::testing {

// The disk after some of the steps: what the system shows, and what is on
// the platters.
struct power_cut_disk::state {
    std::map<file_id, std::string> contents;
    std::map<file_id, std::string> flushed;  // each file's content at its last flush
    std::map<std::string, file_id> names;
    std::map<std::string, file_id> flushed_names;  // at the last flush of the folder
    std::vector<step> unflushed;                   // changes of the folder since
};

// Serves both the live names in replay() and the trial names in after_cut(), so the two follow the
// same rules. Renaming or removing a name that isn't there changes nothing.
void power_cut_disk::change_folder(std::map<std::string, file_id>& names, const step& change) {
    if (change.what == kind::create) {
        names[change.name] = change.file;
        return;
    }
    const auto found = names.find(change.name);
    if (found == names.end()) return;
    const file_id file = found->second;
    names.erase(found);
    // The old entry is erased before this, so renaming a name to itself keeps the file. A rename
    // onto a taken name replaces its id; the displaced file's bytes stay under its own id.
    if (change.what == kind::rename) names[change.to] = file;
}

void power_cut_disk::place(const std::string& name, const std::string& content) {
    // Draws from the same counter as create(), so placed and created files can't share an id.
    placed_.push_back({name, content, files_++});
}

power_cut_disk::file_id power_cut_disk::create(const std::string& name) {
    const file_id file = files_++;
    steps_.push_back({kind::create, file, name, {}, {}});
    return file;
}

void power_cut_disk::write(file_id file, std::string_view bytes) {
    steps_.push_back({kind::write, file, {}, {}, std::string(bytes)});
}

void power_cut_disk::flush(file_id file) {
    steps_.push_back({kind::flush, file, {}, {}, {}});
}

void power_cut_disk::rename(const std::string& from, const std::string& to) {
    steps_.push_back({kind::rename, 0, from, to, {}});
}

void power_cut_disk::remove(const std::string& name) {
    steps_.push_back({kind::remove, 0, name, {}, {}});
}

void power_cut_disk::flush_folder() {
    steps_.push_back({kind::flush_folder, 0, {}, {}, {}});
}

void power_cut_disk::note(std::string what) {
    steps_.push_back({kind::note, 0, std::move(what), {}, {}});
}

// Rebuilds the disk from nothing on each call; a `done` beyond the end of the log means the whole
// log.
power_cut_disk::state power_cut_disk::replay(std::size_t done) const {
    state disk;
    for (const placed_file& file : placed_) {
        disk.contents[file.file] = disk.flushed[file.file] = file.content;
        disk.names[file.name] = disk.flushed_names[file.name] = file.file;
    }
    for (std::size_t i = 0; i < done && i < steps_.size(); ++i) {
        const step& s = steps_[i];
        switch (s.what) {
            case kind::create:
                // Indexing makes an empty entry in both maps. Without it, after_cut() would throw
                // on a file whose name survived but whose bytes were not flushed.
                disk.contents[s.file];
                disk.flushed[s.file];
                [[fallthrough]];
            case kind::rename:
            case kind::remove:
                change_folder(disk.names, s);
                disk.unflushed.push_back(s);
                break;
            case kind::write:
                disk.contents[s.file] += s.bytes;
                break;
            case kind::flush:
                disk.flushed[s.file] = disk.contents[s.file];
                break;
            case kind::flush_folder:
                // Makes names durable, not bytes: a file's unflushed writes are still lost in a
                // cut.
                disk.flushed_names = disk.names;
                disk.unflushed.clear();
                break;
            case kind::note:
                break;
        }
    }
    return disk;
}

std::string power_cut_disk::name_of(file_id file) const {
    const state disk = replay(steps_.size());
    for (const auto& [name, id] : disk.names)
        if (id == file) return name;
    return {};
}

std::string power_cut_disk::describe_step(std::size_t index) const {
    const step& s = steps_.at(index);
    switch (s.what) {
        case kind::create:
            return "create " + s.name;
        case kind::write:
            return "write of " + std::to_string(s.bytes.size()) + " bytes to " + std::to_string(s.file);
        case kind::flush:
            return "flush of " + std::to_string(s.file);
        case kind::rename:
            return "rename of " + s.name + " to " + s.to;
        case kind::remove:
            return "removal of " + s.name;
        case kind::flush_folder:
            return "flush of the folder";
        case kind::note:
            return s.name;
    }
    return {};
}

std::vector<std::optional<std::string>> power_cut_disk::after_cut(std::size_t done,
                                                                  const std::string& name) const {
    const state disk = replay(done);
    std::vector<std::optional<std::string>> outcomes;
    // The folder as flushed, with the first `kept` of its later changes.
    for (std::size_t kept = 0; kept <= disk.unflushed.size(); ++kept) {
        // With "a" placed as "old", then create "t", write "new", flush it and rename "t" to "a",
        // four steps leave two unflushed folder changes. Keeping 0 or 1 of them gives "old",
        // keeping 2 gives "new", so the result is those two. Without the file's flush the second
        // would be an empty string.
        std::map<std::string, file_id> names = disk.flushed_names;
        for (std::size_t i = 0; i < kept; ++i) {
            change_folder(names, disk.unflushed[i]);
        }
        const auto found = names.find(name);
        std::optional<std::string> outcome;
        if (found != names.end()) outcome = disk.flushed.at(found->second);
        // An absent file (nullopt) and an empty file compare unequal, so both can appear in the
        // result.
        if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end())
            outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::map<std::string, std::string> power_cut_disk::now() const {
    const state disk = replay(steps_.size());
    std::map<std::string, std::string> files;
    for (const auto& [name, file] : disk.names) files[name] = disk.contents.at(file);
    return files;
}

}  // namespace splitrun::testing
