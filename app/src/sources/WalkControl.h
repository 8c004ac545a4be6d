#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// Lets the owner of a long walk over a source (a folder scan on a worker, a cloud walk
// page by page) follow it and stop it. The walk counts the media files it met and
// looks at `stop` between files or pages; a stopped walk returns what it gathered so
// far, every item of it whole, so the caller can keep it and a later walk goes on.
// A walk that knows its end (a folder listed before its files are copied) also says how
// many files it goes through, how many it has looked at, and the one it is on.
struct WalkControl {
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::atomic<int> total{-1}; // -1: the end is not known (a listing paged through)
    std::atomic<int> done{0};

    bool stopped() const { return stop.load(std::memory_order_relaxed); }
    void count() { found.fetch_add(1, std::memory_order_relaxed); }

    void setCurrent(QString name) {
        const std::lock_guard lock(m_currentLock);
        m_current = std::move(name);
    }
    QString current() const {
        const std::lock_guard lock(m_currentLock);
        return m_current;
    }

private:
    mutable std::mutex m_currentLock;
    QString m_current;
};

using WalkControlPtr = std::shared_ptr<WalkControl>;
