#pragma once

#include <optional>
#include <string>

#include "store.hpp"

namespace rizazo {

// The answer to GET /library/delta, written a part at a time so that the server holds
// one part, never the whole library, however large the library is. Each part is read in
// one short transaction of its own; no connection or lock is held while a part goes out.
//
// A paged read is not one snapshot, so the answer is built to be right anyway:
//  - serverTime (T) is read first, under the user's lock; the bulk of each list is the
//    records changed before T, and nothing can join that set while it is being read
//    (every later change is stamped at or after T), so pages neither skip nor repeat;
//  - records changed at or after T while the bulk went out (up to a second clock reading,
//    T2, which needs no lock: what it misses comes with the next delta anyway) follow it,
//    so that a change made just before the request, in T's own millisecond, is in it: a newer copy of a
//    record comes after the older one (the client keeps the last), and a record deleted meanwhile is listed
//    among the deleted ones, also in a full answer, where the client drops it from what it just received;
//  - everything changed at or after T comes again in the next delta since T.
class delta_stream {
public:
    // Reads serverTime; blocking.
    delta_stream(store& db, std::string user_id, std::optional<epoch_ms> since);

    // Appends the next part (at least `budget` bytes unless the answer ends first; one
    // record can make it larger). Answers false once the answer is complete. Blocking.
    bool next(std::string& out, std::size_t budget);

private:
    enum class step { head, tracks, playlists, deleted_tracks, deleted_playlists, tail, done };
    // Fills out with the current list until the budget is met (false) or the list ends.
    bool fill_list(change_reader& reader, std::string& out, std::size_t budget);
    bool fill(change_reader& reader, std::string& out, std::size_t budget);
    void begin_step(step s);

    store& db_;
    std::string user_id_;
    std::optional<epoch_ms> since_;
    epoch_ms server_time_ = 0;
    std::optional<epoch_ms> catch_up_until_; // T2
    step step_ = step::head;
    bool catching_up_ = false; // reading [T, T2) rather than the bulk
    bool first_in_list_ = true;
    change_key after_;
};

} // namespace rizazo
