/*
 * Keeps hosted files in a folder tree. Uploads are written to a uniquely named .part file under
 * incoming; keep renames a finished upload into its user folder and flushes the directory entries;
 * remove deletes quietly; sweep clears stale leftovers. sync_folder is the durability step, and
 * any failure in keep becomes a 507 api_error. server_id limits sweep to user folders and files
 * named like the server's 32-character lower-case hex ids, so other entries there are left alone.
 */
#include "file_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "crypto.hpp"
#include "json_util.hpp"

namespace rizazo {
namespace {

// Calling fsync on the directory itself makes a new entry or a rename in it durable; a failed open
// or fsync throws 507.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw api_error(507, "The server could not store the upload");
}

bool server_id(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// folder/incoming/<random>.part while an upload arrives, folder/<user>/<file> once kept.
class folder_store final : public file_store {
public:
    explicit folder_store(std::filesystem::path folder) : folder_(std::move(folder)) {
        // incoming exists from construction on, so paths from incoming_file can be written to
        // directly.
        std::filesystem::create_directories(folder_ / "incoming");
    }

    std::filesystem::path incoming_file() override {
        return folder_ / "incoming" / (crypto::random_id() + ".part");
    }

    void keep(const std::filesystem::path& incoming, const std::string& user_id,
              const std::string& file_id) override {
        auto final_path = local_path(user_id, file_id);
        std::error_code ec;
        // create_directories returns true only when it made the user folder, and then the new
        // entry in folder_ is flushed; a folder that already exists gives false with no error.
        if (std::filesystem::create_directories(final_path.parent_path(), ec))
            sync_folder(folder_);
        if (ec)
            throw api_error(507, "The server could not store the upload");
        std::filesystem::rename(incoming, final_path, ec);
        if (ec)
            throw api_error(507, "The server could not store the upload");
        // The rename is on the disk before the commit.
        sync_folder(final_path.parent_path());
    }

    void remove(const std::string& user_id, const std::string& file_id) override {
        std::error_code ec;
        // ec absorbs every error, not only a missing file.
        std::filesystem::remove(local_path(user_id, file_id), ec);
    }

    std::filesystem::path local_path(const std::string& user_id, const std::string& file_id) const override {
        // Both parts are ids the server made itself (hex), never text from a client.
        return folder_ / user_id / file_id;
    }

    void sweep(std::chrono::hours age,
               const std::function<bool(const std::string&, const std::string&)>& has_record) override {
        // With age of 24 hours, a file last written 25 hours ago is a candidate and one written 2
        // hours ago is kept.
        const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
        auto old = [&](const std::filesystem::path& p) {
            std::error_code ec;
            auto written = std::filesystem::last_write_time(p, ec);
            // A file whose time cannot be read counts as young and is kept.
            return !ec && written <= cutoff;
        };
        auto drop = [](const std::filesystem::path& p, const char* what) {
            std::error_code ec;
            std::filesystem::remove(p, ec);
            if (ec)
                std::cerr << "could not remove " << what << " " << p << ": " << ec.message() << std::endl;
        };
        // Errors are absorbed by ec, so a folder that cannot be listed yields no entries.
        std::error_code ec;
        // A partial file is written to as its bytes arrive, so a young one may be an upload
        // another server process is receiving right now.
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "incoming", ec))
            if (old(entry.path()))
                drop(entry.path(), "stale upload");
        for (const auto& user : std::filesystem::directory_iterator(folder_, ec)) {
            auto user_id = user.path().filename().string();
            if (!user.is_directory() || !server_id(user_id))
                continue;
            for (const auto& entry : std::filesystem::directory_iterator(user.path(), ec)) {
                auto file_id = entry.path().filename().string();
                // has_record is checked last, so the store is asked only about old, well-named
                // files.
                if (!entry.is_regular_file() || !server_id(file_id) || !old(entry.path()) ||
                    has_record(user_id, file_id))
                    continue;
                std::cerr << "removing hosted file without a record: " << user_id << "/" << file_id
                          << std::endl;
                drop(entry.path(), "hosted file");
            }
        }
    }

private:
    std::filesystem::path folder_;
};

} // namespace

std::unique_ptr<file_store> make_folder_store(std::filesystem::path folder) {
    return std::make_unique<folder_store>(std::move(folder));
}

} // namespace rizazo
