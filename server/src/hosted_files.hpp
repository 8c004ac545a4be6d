#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "multipart.hpp"
#include "store.hpp"

namespace rizazo {

// One upload in progress: the multipart body is parsed as it arrives, the file part goes
// straight to a temporary file under the server's own name, the text fields are kept.
// The temporary file is removed unless the upload is committed.
class upload_job {
public:
    upload_job(principal who, std::filesystem::path temp_file, const std::string& boundary,
               std::uint64_t max_file_bytes);
    ~upload_job();
    upload_job(const upload_job&) = delete;
    upload_job& operator=(const upload_job&) = delete;

    // Throws api_error: 400 for a malformed body, 413 when the file outgrows the room left.
    void feed(std::string_view bytes);
    // Throws api_error 400 when the body ended early or carried no file.
    void finish();

    const principal& who() const { return who_; }
    // The room this upload holds against the quota (see store::reserve_upload).
    std::string reservation_id;
    const std::filesystem::path& temp_file() const { return temp_; }
    std::uint64_t file_bytes() const { return file_bytes_; }
    const std::optional<std::string>& field(std::string_view name) const;
    const std::string& file_name() const { return file_name_; }
    const std::string& file_content_type() const { return file_content_type_; }
    void keep() { kept_ = true; }

private:
    void close_file();

    principal who_;
    std::filesystem::path temp_;
    multipart_parser parser_;
    std::uint64_t max_file_bytes_;
    std::FILE* out_ = nullptr;
    std::uint64_t file_bytes_ = 0;
    bool has_file_ = false;
    bool in_file_ = false;
    std::string* text_target_ = nullptr;
    std::optional<std::string> title_, artist_, album_, media_kind_;
    std::string file_name_, file_content_type_;
    bool kept_ = false;
};

// The media type a hosted file is served with, from the client's content type when it
// names audio or video, else from the file name's extension. Never a type a browser
// would run (HTML, scripts).
std::string hosted_content_type(const std::string& declared, const std::string& file_name);

struct byte_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};
struct range_unsatisfiable {};
// No value: send the whole file.
using range_request = std::variant<std::monostate, byte_range, range_unsatisfiable>;
range_request parse_range(std::string_view header, std::uint64_t size);

} // namespace rizazo
