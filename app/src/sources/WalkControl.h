#pragma once

#include <atomic>
#include <memory>

// Lets the owner of a long walk over a source (a folder scan on a worker, a cloud walk
// page by page) follow it and stop it. The walk counts the media files it met and
// looks at `stop` between files or pages; a stopped walk returns what it gathered so
// far, every item of it whole, so the caller can keep it and a later walk goes on.
struct WalkControl {
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};

    bool stopped() const { return stop.load(std::memory_order_relaxed); }
    void count() { found.fetch_add(1, std::memory_order_relaxed); }
};

using WalkControlPtr = std::shared_ptr<WalkControl>;
