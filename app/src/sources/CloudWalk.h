#pragma once

#include "sources/WalkControl.h"

#include <QSet>
#include <QString>

#include <cstddef>

// Follows the page cursors of one listing (Drive's page tokens, Dropbox's cursors,
// Graph's next links). A provider that hands out a cursor it gave before would keep
// the listing going forever, growing memory with every page: such an answer ends the
// listing with a ProviderError that says so.
class CursorGuard {
public:
    CursorGuard(QString provider, QString cursorName);

    // Before a page is asked for with `cursor`; throws when it was asked for before.
    void follow(const QString& cursor);
    // A new listing (another folder): its cursors start afresh.
    void restart() { m_seen.clear(); }

private:
    QString m_provider;
    QString m_cursorName;
    QSet<QString> m_seen;
};

// The rules every cloud walk of a linked folder follows, whatever the provider:
// - at most `limit` new files. The files the library already holds (`known`, remote ids)
//   are passed over: neither returned nor counted toward the limit, so every refresh of a
//   large folder goes on where the last one stopped;
// - the walk ends at the limit, in the middle of a page if need be, and at a stop
//   request between pages (what was taken stays, every file of it whole);
// - a repeated page cursor ends the walk with a clear error (CursorGuard);
// - only media files are kept; folders and other entries never outlive their page.
// Every media file met, known or new, is counted on the control: the indexing screen
// shows the walk moving, and the caller tells "nothing new" from "no media at all".
class CloudWalk {
public:
    CloudWalk(QString provider, QString cursorName, WalkControlPtr control, QSet<QString> known,
              size_t limit);

    bool full() const { return m_taken >= m_limit; }
    bool stopped() const { return m_control && m_control->stopped(); }
    // Another page may be read.
    bool goesOn() const { return !full() && !stopped(); }
    // A media file met on a page: true when the walk takes it (new, and room is left).
    bool take(const QString& remoteId);
    size_t taken() const { return m_taken; }
    CursorGuard& cursors() { return m_cursors; }

private:
    WalkControlPtr m_control;
    QSet<QString> m_known;
    size_t m_limit;
    size_t m_taken = 0;
    CursorGuard m_cursors;
};
