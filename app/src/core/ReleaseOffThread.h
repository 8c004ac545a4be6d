#pragma once

#include <QThreadPool>

#include <cstddef>
#include <memory>
#include <utility>

// Lets go of a shared list on a worker thread when it is large: freeing a list of
// 100,000 shared track handles takes milliseconds (each handle's count sits in memory
// the cache no longer holds), which a window redrawing after a key cannot spare.
// The handles are thread-safe to let go of anywhere; a small list goes here and now.
template <typename List> void releaseOffThread(std::shared_ptr<List>&& list) {
    constexpr std::size_t kLarge = 4096;
    std::shared_ptr<List> held = std::move(list);
    if (!held || held->size() < kLarge) {
        return;
    }
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}
