/*
 * Builds the delta JSON a part at a time. Each next call opens one read_changes transaction, and
 * fill appends to out from the saved step until the budget is met. Steps run from the head through
 * tracks, playlists and the two deleted-id lists to the tail. fill_list reads each list in pages:
 * first the bulk below serverTime, then the catch-up window from serverTime to a second clock
 * reading that all four lists share. The step and the cursor after_ persist between calls, so each
 * part resumes where the last one stopped.
 */
#include "delta_stream.hpp"

#include <algorithm>

namespace rizazo {
namespace {

// Rows per page: enough to keep the per-page cost small, few enough that PostgreSQL's
// page stays bounded too (it reads a whole page into the query's result).
constexpr std::size_t page_rows = 512;

} // namespace

delta_stream::delta_stream(store& db, std::string user_id, std::optional<epoch_ms> since)
    : db_(db), user_id_(std::move(user_id)), since_(since) {
    // serverTime is read once, before any list, and stays fixed for the whole answer.
    server_time_ = db_.change_clock(user_id_);
}

void delta_stream::begin_step(step s) {
    step_ = s;
    catching_up_ = false;
    first_in_list_ = true;
    // Each list starts its cursor at since, or at 0 in a full answer, and begins with the bulk
    // rather than the catch-up window.
    after_ = change_key{since_.value_or(0), {}};
}

bool delta_stream::fill_list(change_reader& reader, std::string& out, std::size_t budget) {
    const bool deleted = step_ == step::deleted_tracks || step_ == step::deleted_playlists;
    const change_kind kind =
        step_ == step::tracks || step_ == step::deleted_tracks ? change_kind::tracks : change_kind::playlists;
    for (;;) {
        // A full answer needs no record deleted before T: the client starts from nothing.
        const bool skip_bulk = deleted && !since_;
        if (!catching_up_ && skip_bulk) {
            catching_up_ = true;
            after_ = change_key{server_time_, {}};
        }
        // Past the current millisecond: a change stamped T itself (made just before the
        // answer began, in the same millisecond) is in the answer, not only in the next one.
        if (catching_up_ && !catch_up_until_)
            catch_up_until_ = std::max(server_time_, now_ms()) + 1;
        const epoch_ms from = catching_up_ ? server_time_ : since_.value_or(0);
        const epoch_ms to = catching_up_ ? *catch_up_until_ : server_time_;
        // An empty range, such as since equal to T, skips the read. The callback stops the page
        // once out reaches the budget, and a true answer then leaves the list for the next part.
        bool more =
            from < to && reader.page(kind, deleted, to, after_, page_rows, [&](std::string_view text) {
                if (!first_in_list_)
                    out += ',';
                first_in_list_ = false;
                // Deleted lists carry bare ids, so each is quoted as a JSON string; other records
                // arrive as JSON text already.
                if (deleted)
                    out += json::serialize(json::value(text));
                else
                    out += text;
                return out.size() < budget;
            });
        if (more)
            return false;
        if (catching_up_)
            return true;
        // The bulk is exhausted, so the same list continues with the catch-up window from T.
        catching_up_ = true;
        after_ = change_key{server_time_, {}};
    }
}

bool delta_stream::next(std::string& out, std::size_t budget) {
    bool more = false;
    db_.read_changes(user_id_, [&](change_reader& reader) { more = fill(reader, out, budget); });
    return more;
}

bool delta_stream::fill(change_reader& reader, std::string& out, std::size_t budget) {
    // After an unfinished list, continue re-checks the budget, which is met by then, so the part
    // ends with the step unchanged.
    while (out.size() < budget) {
        switch (step_) {
        case step::head:
            out += "{\"serverTime\":\"";
            out += format_iso(server_time_);
            out += "\",\"full\":";
            out += since_ ? "false" : "true";
            out += ",\"tracks\":[";
            begin_step(step::tracks);
            break;
        case step::tracks:
            if (!fill_list(reader, out, budget))
                continue;
            out += "],\"playlists\":[";
            begin_step(step::playlists);
            break;
        case step::playlists:
            if (!fill_list(reader, out, budget))
                continue;
            out += "],\"deletedTrackIds\":[";
            begin_step(step::deleted_tracks);
            break;
        case step::deleted_tracks:
            if (!fill_list(reader, out, budget))
                continue;
            out += "],\"deletedPlaylistIds\":[";
            begin_step(step::deleted_playlists);
            break;
        case step::deleted_playlists:
            if (!fill_list(reader, out, budget))
                continue;
            out += ']';
            begin_step(step::tail);
            break;
        case step::tail: {
            // The tail is written in one go whatever the budget and ends the answer; storages and
            // playback come from this last part's transaction.
            out += ",\"storages\":";
            out += json::serialize(reader.storages());
            auto playback = reader.playback();
            out += ",\"playback\":";
            out += playback ? *playback : std::string("null");
            out += '}';
            step_ = step::done;
            return false;
        }
        case step::done:
            return false;
        }
    }
    return step_ != step::done;
}

} // namespace rizazo
