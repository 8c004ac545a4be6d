#pragma once

#include "models/Track.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// What the playback benchmarks share: waiting for a player without taking a core from
// it, and a track of a file.

// Runs the event loop until the condition holds; false after the limit. It sleeps until
// something happens, so no core is taken from the players being timed: a Qt event (the
// player's state, a socket), a change of the file `watched` (the output growing, told by
// the file system), or else a short tick for conditions nothing announces.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      const QString& watched = {}) {
    QElapsedTimer timer;
    timer.start();
    QFileSystemWatcher watcher;
    if (!watched.isEmpty()) {
        watcher.addPath(QFileInfo(watched).absolutePath());
        if (QFileInfo::exists(watched)) {
            watcher.addPath(watched);
        }
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&watcher, &watched] {
            if (QFileInfo::exists(watched) && !watcher.files().contains(watched)) {
                watcher.addPath(watched);
            }
        });
    }
    QTimer tick;
    tick.start(std::chrono::milliseconds(watched.isEmpty() ? 2 : 50));
    QEventLoop loop;
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A track that plays the file at `path`.
inline Track fileTrack(const QString& id, const QString& path) {
    TrackFields f;
    f.id = id;
    f.title = id;
    f.pathOrUri = path;
    return Track(f);
}
