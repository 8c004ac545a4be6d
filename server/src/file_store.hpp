#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace rizazo {

// Where hosted files live, by user and file id (both ids the server made itself). Every
// server process behind one balancer must reach the same store. An upload's bytes first
// go to a local temporary file (its length and parts are checked as it arrives), which
// keep() then turns into the stored file.
class file_store {
public:
    virtual ~file_store() = default;

    // A new, not yet existing local file for an upload in progress.
    virtual std::filesystem::path incoming_file() = 0;
    // Makes the finished upload the stored file, durably: the record that announces it is
    // committed only after this. The incoming file is gone afterwards. Throws api_error
    // 507 when the store cannot take it.
    virtual void keep(const std::filesystem::path& incoming, const std::string& user_id,
                      const std::string& file_id) = 0;
    // A file already gone is no error.
    virtual void remove(const std::string& user_id, const std::string& file_id) = 0;
    // The local file whose bytes a download sends.
    virtual std::filesystem::path local_path(const std::string& user_id,
                                             const std::string& file_id) const = 0;
    // Clean-up at start: partial uploads a crash left, and stored files that no record
    // names (a kill between keep() and the commit). Only files older than `age` go: a
    // younger one may belong to another server process that is still at work on it.
    virtual void
    sweep(std::chrono::hours age,
          const std::function<bool(const std::string& user_id, const std::string& file_id)>& has_record) = 0;
};

// Today's back end: a folder on this machine, or a mount every server process shares
// (NFS and the like: rename and fsync must keep their local meaning there).
std::unique_ptr<file_store> make_folder_store(std::filesystem::path folder);

} // namespace rizazo
