// Rate-limit counters in the database, so that every server process shares them.
#include <algorithm>

#include "sql_store.hpp"

namespace rizazo {

// Sorting by bucket also fixes the order of the counters vector, which the update loop below pairs
// with rules by index.
long long sql_store::rate_take(std::vector<rate_rule> rules, epoch_ms now) {
    // One order for the row locks, so two attempts that share buckets cannot deadlock.
    std::sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.bucket < b.bucket; });
    // Every read and write runs in one transaction. An early return with a wait skips every
    // update, so an attempt that any rule refuses counts against none of its buckets.
    return pool_->transact(true, [&](db::connection& c) -> long long {
        struct counter {
            std::int64_t hits, window_start, last_at;
        };
        std::vector<counter> counters;
        epoch_ms wait_ms = 0;
        for (const auto& r : rules) {
            // Creating a zero row first means the select below always finds one. An existing
            // counter is left as it is.
            c.exec("INSERT INTO rate_limits (bucket, hits, window_start, last_at) VALUES ($1, 0, $2, $2) "
                   "ON CONFLICT (bucket) DO NOTHING",
                   {r.bucket, now});
            // On postgres, FOR UPDATE holds the row until the transaction ends. Other dialects
            // send the plain select.
            auto row =
                c.exec(
                     pool_->kind() == db::dialect::postgres
                         ? "SELECT hits, window_start, last_at FROM rate_limits WHERE bucket = $1 FOR UPDATE"
                         : "SELECT hits, window_start, last_at FROM rate_limits WHERE bucket = $1",
                     {r.bucket})
                    .rows.at(0);
            counter k{row.integer(0), row.integer(1), row.integer(2)};
            // A growing rule expires only after a full window with no hit since last_at. Any other
            // rule expires a fixed window after window_start.
            bool expired = r.growing ? now - k.last_at >= r.window : now - k.window_start >= r.window;
            if (expired)
                k = {0, now, k.last_at};
            if (k.hits >= r.limit) {
                epoch_ms until = k.window_start + r.window;
                if (r.growing) {
                    // The wait starts at one second and doubles per hit over the limit, capped at
                    // the window. For example, limit 5 with 7 hits gives 2 doublings, so 4000 ms
                    // after last_at. The cap of 30 keeps the shift in range.
                    auto doublings = std::min<std::int64_t>(k.hits - r.limit, 30);
                    until = k.last_at + std::min<epoch_ms>(1000ll << doublings, r.window);
                }
                wait_ms = std::max(wait_ms, until - now);
            }
            counters.push_back(k);
        }
        if (wait_ms > 0)
            return std::max<long long>(1, (wait_ms + 999) / 1000);
        for (std::size_t i = 0; i < rules.size(); ++i)
            c.exec("UPDATE rate_limits SET hits = $2, window_start = $3, last_at = $4 WHERE bucket = $1",
                   {rules[i].bucket, counters[i].hits + 1, counters[i].window_start, now});
        return 0;
    });
}

void sql_store::rate_give_back(const std::vector<std::string>& buckets, bool forget) {
    pool_->transact(true, [&](db::connection& c) {
        for (const auto& b : buckets)
            c.exec(forget ? "DELETE FROM rate_limits WHERE bucket = $1"
                          : "UPDATE rate_limits SET hits = hits - 1 WHERE bucket = $1 AND hits > 0",
                   {b});
    });
}

} // namespace rizazo
