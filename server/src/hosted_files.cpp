/*
 * Takes a streamed multipart upload into a temporary file, turns it into a hosted track within the
 * user's storage quota, and plans downloads of hosted files with optional byte ranges.
 * begin_upload checks the bearer, the multipart boundary and the room left, reserves that room in
 * the store and builds an upload_job; the caller then passes body bytes to feed, where the
 * parser's callbacks write the "file" part to disk and collect four text fields. finish_upload
 * closes and validates the job, hands the file to the file store and adds its row, removing the
 * file again if that fails. renew_upload and end_upload extend or release the reservation by its
 * id, and open_download resolves a caller-owned id to a local path, using parse_range to pick the
 * slice.
 */
#include "hosted_files.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "app.hpp"
#include "file_store.hpp"
#include "records.hpp"

namespace rizazo {

namespace {
// Each text field may grow to 4096 bytes over all its data chunks; one byte more is a 400.
constexpr std::size_t max_field = 4096;
}

// The three callbacks share the job's state: in_file_ while the file part streams, text_target_
// while a known text field does; both are cleared at each part end, and parts with other names are
// read and dropped.
upload_job::upload_job(principal who, std::filesystem::path temp_file, const std::string& boundary,
                       std::uint64_t max_file_bytes)
    : who_(std::move(who)), temp_(std::move(temp_file)), parser_(boundary), max_file_bytes_(max_file_bytes) {
    parser_.on_part_begin = [this](const multipart_parser::part_header& h) {
        if (h.name == "file") {
            if (has_file_)
                throw bad_request("Upload carries more than one file");
            has_file_ = true;
            in_file_ = true;
            file_name_ = h.filename.value_or("");
            file_content_type_ = h.content_type;
            // "x" makes fopen fail when the temp path already exists, so the upload never writes
            // into an existing file; that failure is a 500.
            out_ = std::fopen(temp_.c_str(), "wbx");
            if (out_ == nullptr)
                throw api_error(500, "The server could not store the upload");
            return;
        }
        in_file_ = false;
        text_target_ = nullptr;
        // A repeated field starts again from an empty string, so the last copy of a field wins.
        std::optional<std::string>* slot = h.name == "title"       ? &title_
                                           : h.name == "artist"    ? &artist_
                                           : h.name == "album"     ? &album_
                                           : h.name == "mediaKind" ? &media_kind_
                                                                   : nullptr;
        if (slot != nullptr) {
            *slot = std::string();
            text_target_ = &**slot;
        }
    };
    parser_.on_part_data = [this](std::string_view data) {
        if (in_file_) {
            // Bytes are counted before they are written, so the file never passes max_file_bytes_,
            // the room held by begin_upload: with a 10 MiB hold, the chunk that takes the total
            // past 10 MiB gets a 413 and is not written.
            file_bytes_ += data.size();
            if (file_bytes_ > max_file_bytes_)
                throw api_error(413, "Not enough hosted storage left for this file");
            if (std::fwrite(data.data(), 1, data.size(), out_) != data.size())
                throw api_error(507, "The server has no room to store the upload");
        } else if (text_target_ != nullptr) {
            if (text_target_->size() + data.size() > max_field)
                throw bad_request("An upload field is too long");
            text_target_->append(data.data(), data.size());
        }
    };
    parser_.on_part_end = [this]() {
        if (in_file_)
            close_file();
        in_file_ = false;
        text_target_ = nullptr;
    };
}

// Closes any open file and deletes the temp path unless the job was kept; a failed removal is
// ignored through the error code.
upload_job::~upload_job() {
    close_file();
    if (!kept_) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

void upload_job::close_file() {
    if (out_ != nullptr) {
        // On the disk before any row can announce the file: after a power cut the database
        // must not list bytes that are not there.
        bool ok = std::fflush(out_) == 0;
        // Each step runs even if an earlier one failed, because the call sits left of && ok; out_
        // is cleared before the throw, so a later close_file does nothing.
        ok = ::fsync(::fileno(out_)) == 0 && ok;
        ok = std::fclose(out_) == 0 && ok;
        out_ = nullptr;
        if (!ok)
            throw api_error(507, "The server has no room to store the upload");
    }
}

void upload_job::feed(std::string_view bytes) {
    parser_.feed(bytes);
}

// The parser must have seen the closing boundary and a file part; the file is usually closed at
// its part end already, which makes this close_file a no-op.
void upload_job::finish() {
    if (!parser_.done())
        throw bad_request("Upload body ended before its closing boundary");
    if (!has_file_)
        throw bad_request("Upload has no file part named \"file\"");
    close_file();
}

// Only the four collected names have slots; a field never sent yields its empty member, and any
// other name the static none.
const std::optional<std::string>& upload_job::field(std::string_view name) const {
    static const std::optional<std::string> none;
    if (name == "title")
        return title_;
    if (name == "artist")
        return artist_;
    if (name == "album")
        return album_;
    if (name == "mediaKind")
        return media_kind_;
    return none;
}

// Keeps the declared type only when, stripped of parameters and lowercased, it is an audio/ or
// video/ type made of plain token characters: "Audio/MPEG; x=1" gives "audio/mpeg". Otherwise the
// extension decides, case-blind ("a.FLAC" gives "audio/flac"), and anything unknown is
// "application/octet-stream".
std::string hosted_content_type(const std::string& declared, const std::string& file_name) {
    std::string d = declared.substr(0, declared.find(';'));
    std::transform(d.begin(), d.end(), d.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool token_ok = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' ||
               c == '+';
    });
    if (token_ok && (d.starts_with("audio/") || d.starts_with("video/")))
        return d;
    static const std::map<std::string, std::string> by_extension = {
        {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},      {"aac", "audio/aac"},
        {"flac", "audio/flac"},      {"ogg", "audio/ogg"},      {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},       {"wav", "audio/wav"},      {"wma", "audio/x-ms-wma"},
        {"aiff", "audio/aiff"},      {"mp4", "video/mp4"},      {"m4v", "video/x-m4v"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},    {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},  {"wmv", "video/x-ms-wmv"}, {"ts", "video/mp2t"},
    };
    auto dot = file_name.rfind('.');
    if (dot != std::string::npos) {
        std::string ext = file_name.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (auto it = by_extension.find(ext); it != by_extension.end())
            return it->second;
    }
    return "application/octet-stream";
}

// Returns monostate when the whole file should be sent, range_unsatisfiable for a 416, or an
// inclusive byte_range. With size 1000: "bytes=-500" gives 500–999, "bytes=-5000" clamps to 0–999,
// "bytes=100-" and "bytes=100-5000" both give 100–999, and "bytes=1000-" is unsatisfiable.
range_request parse_range(std::string_view header, std::uint64_t size) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    };
    header = trim(header);
    // The unit is compared case-blind against the lowercase literal, so "Bytes=" passes too.
    if (header.size() < 6 || !std::equal(header.begin(), header.begin() + 6, "bytes=", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return std::monostate{}; // another unit: ignored, as HTTP asks
    std::string_view range_text = trim(header.substr(6));
    // Several ranges would need a multipart answer; the whole file is the simpler valid one.
    if (range_text.find(',') != std::string_view::npos)
        return std::monostate{};
    auto dash = range_text.find('-');
    if (dash == std::string_view::npos)
        return range_unsatisfiable{};
    // A number must fill its whole text: signs, inner spaces and values past 64 bits all fail.
    auto number = [](std::string_view s, std::uint64_t& out) {
        if (s.empty())
            return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc{} && end == s.data() + s.size();
    };
    std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
    if (a.empty()) {
        std::uint64_t n = 0;
        // A zero-length suffix or an empty file cannot yield any byte.
        if (!number(b, n) || n == 0 || size == 0)
            return range_unsatisfiable{};
        n = std::min(n, size);
        return byte_range{size - n, size - 1};
    }
    std::uint64_t first = 0, last = 0;
    if (!number(a, first) || first >= size)
        return range_unsatisfiable{};
    if (b.empty())
        return byte_range{first, size - 1};
    if (!number(b, last) || last < first)
        return range_unsatisfiable{};
    return byte_range{first, std::min(last, size - 1)};
}

// The app's side of the streaming routes.

namespace {

// Server-made file ids are 32 lowercase hex characters; checking the shape first spares a store
// lookup for anything else.
bool server_id(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::variant<std::unique_ptr<upload_job>, response> app::begin_upload(const http::request_header<>& header) {
    std::string why;
    auto who = bearer(header, why);
    if (!who)
        return error_response(http::status::unauthorized, why);
    auto ct = header.find(http::field::content_type);
    auto boundary = ct == header.end() ? std::nullopt : multipart_boundary(ct->value());
    if (!boundary)
        return error_response(http::status::unsupported_media_type, "Upload must be multipart/form-data");
    const auto not_enough_room = [] {
        return error_response(http::status::payload_too_large,
                              "Not enough hosted storage left for this file");
    };
    std::uint64_t used = db_->used_bytes(who->user_id);
    // Usage at or above the quota gives no room rather than wrapping around the unsigned
    // subtraction.
    std::uint64_t room = used >= config_.quota_bytes ? 0 : config_.quota_bytes - used;
    // The upload holds the room it may fill (the file is never larger than the body)
    // before a byte is stored; without a declared length, all the room left.
    std::uint64_t hold = std::min(room, config_.max_upload_body);
    // With 10 MiB of room, a declared body of 10 MiB + 300 KiB is refused at once, while one of 10
    // MiB + 100 KiB passes and hold becomes the smallest of room, max_upload_body and the declared
    // length.
    if (auto len = header.find(http::field::content_length); len != header.end()) {
        std::uint64_t n = 0;
        auto v = len->value();
        std::from_chars(v.data(), v.data() + v.size(), n);
        if (n > config_.max_upload_body)
            return error_response(http::status::payload_too_large, "Upload is too large");
        // The part headers and fields are bounded, so a body this much larger than the
        // room left cannot fit; refuse before a byte of it is read.
        if (n > room + 256 * 1024)
            return not_enough_room();
        hold = std::min(hold, n);
    }
    std::string reservation_id = crypto::random_id();
    epoch_ms now = now_ms();
    // The hold, the quota and the parallel cap go to the store, whose answer picks between going
    // on, a 413 and a 429 with Retry-After 5; the reservation is given an expiry of now +
    // reservation_life_ms.
    switch (db_->reserve_upload(who->user_id, reservation_id, instance_id_, hold, config_.quota_bytes,
                                config_.max_parallel_uploads, now + reservation_life_ms, now)) {
    case store::reservation::granted:
        break;
    case store::reservation::over_quota:
        return not_enough_room();
    case store::reservation::busy: {
        auto res = error_response(http::status::too_many_requests,
                                  "Too many uploads at once; wait for one to finish");
        res.set(http::field::retry_after, "5");
        return res;
    }
    }
    auto temp = files_->incoming_file();
    // hold becomes the job's file size cap, so a body without Content-Length is still stopped once
    // the file outgrows the reserved room.
    auto job = std::make_unique<upload_job>(*who, temp, *boundary, hold);
    job->reservation_id = reservation_id;
    return job;
}

// Runs outside the per-call handler path, so api_error is caught here and becomes the response.
response app::finish_upload(upload_job& job) {
    try {
        job.finish();
        std::string kind = job.field("mediaKind").value_or("audio");
        if (kind.empty())
            kind = "audio";
        if (kind != "audio" && kind != "video")
            throw bad_request("Field \"mediaKind\" must be \"audio\" or \"video\"");
        // The client's file name only lends a default title and an extension; it never
        // becomes part of a path on the server.
        std::string name = job.file_name();
        if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
            name = name.substr(slash + 1);
        std::string title = job.field("title").value_or("");
        // Without a title field, the file name less its last extension is used: "mix.final.mp3"
        // gives "mix.final", a name with no dot stays whole, and an empty result becomes
        // "Unknown".
        if (title.empty())
            title = name.substr(0, name.rfind('.'));
        if (title.empty())
            title = "Unknown";

        // The file and the track get separate random ids; the track points at the file through
        // remoteId and its download path.
        hosted_file file{crypto::random_id(), job.file_bytes(),
                         hosted_content_type(job.file_content_type(), name)};
        json::object raw{
            {"id", crypto::random_id()},
            {"sourceType", "rivovad"},
            {"remoteId", file.id},
            {"title", title},
            {"artist", job.field("artist") ? json::value(*job.field("artist")) : json::value(nullptr)},
            {"album", job.field("album") ? json::value(*job.field("album")) : json::value(nullptr)},
            {"pathOrUri", "/storage/rivovad/files/" + file.id},
            {"mimeType", file.content_type},
            {"mediaKind", kind},
            {"fileSizeBytes", static_cast<std::int64_t>(file.size)}};
        // Goes through the same decoding as tracks sent by clients, so a bad field is refused
        // before the file is handed over.
        auto track = decode_track(raw);

        // The file is handed to the file store before its row exists; job.keep() is what lets the
        // destructor leave the temp path alone.
        files_->keep(job.temp_file(), job.who().user_id, file.id);
        job.keep();
        std::optional<std::string> stored;
        // A thrown failure of the row insert, or a refusal for quota below, removes the kept file
        // again.
        try {
            stored = db_->add_hosted_file(job.who().user_id, file, std::move(track), config_.quota_bytes,
                                          job.reservation_id, config_.max_tracks);
        } catch (...) {
            files_->remove(job.who().user_id, file.id);
            throw;
        }
        if (!stored) {
            files_->remove(job.who().user_id, file.id);
            return error_response(http::status::payload_too_large,
                                  "Not enough hosted storage left for this file");
        }
        return json_response(http::status::created, std::move(*stored));
    } catch (const api_error& e) {
        return error_response(static_cast<http::status>(e.status), e.what());
    }
}

// Pushes the reservation's expiry to now + reservation_life_ms; end_upload below releases it.
void app::renew_upload(const upload_job& job) {
    db_->renew_upload(job.reservation_id, now_ms() + reservation_life_ms);
}

void app::end_upload(const std::string& reservation_id) {
    db_->release_upload(reservation_id);
}

std::variant<download_plan, response> app::open_download(const http::request_header<>& header) {
    std::string why;
    auto who = bearer(header, why);
    if (!who)
        return error_response(http::status::unauthorized, why);
    // The query string is cut off and the id is taken from what follows the files prefix.
    std::string_view target = header.target();
    target = target.substr(0, target.find('?'));
    std::string_view id = target.substr(std::string_view("/storage/rivovad/files/").size());
    if (!server_id(id))
        return error_response(http::status::not_found, "No such file");
    // Looked up with the caller's user id, so another user's file id gets the same 404 as one that
    // never existed.
    auto file = db_->find_hosted_file(who->user_id, std::string(id));
    if (!file)
        return error_response(http::status::not_found, "No such file");
    download_plan plan;
    plan.file = files_->local_path(who->user_id, file->id);
    plan.total = file->size;
    plan.content_type = file->content_type;
    // Whole file by default; a Range header that parses to monostate keeps it that way.
    plan.length = file->size;
    if (auto r = header.find(http::field::range); r != header.end()) {
        auto range = parse_range(r->value(), file->size);
        if (std::holds_alternative<range_unsatisfiable>(range)) {
            auto res =
                error_response(http::status::range_not_satisfiable, "Requested range is not satisfiable");
            res.set(http::field::content_range, "bytes */" + std::to_string(file->size));
            return res;
        }
        if (auto* br = std::get_if<byte_range>(&range)) {
            plan.partial = true;
            plan.offset = br->first;
            // Inclusive bounds: a range of 500–999 gives a length of 500.
            plan.length = br->last - br->first + 1;
        }
    }
    return plan;
}

} // namespace rizazo
