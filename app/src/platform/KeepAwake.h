#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

// Keeps the screen from blanking while a video plays. One lock per object: acquiring
// twice holds it once, and releasing without holding it does nothing. Both operations
// throw when the system refuses; callers that can live without the lock ignore that.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;

    virtual QCoro::Task<> acquire() = 0;
    virtual QCoro::Task<> release() = 0;
};

// The lock of the platform the program runs on (the desktop's screen saver over
// D-Bus on Linux, the thread execution state on Windows).
std::unique_ptr<KeepAwake> createSystemKeepAwake();
