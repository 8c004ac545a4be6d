/*
 * Implements the provider-independent parts of CloudSource: token checks and renewal on top of the
 * subclass's OAuthSession, and listing and walking on top of its listPage and trackOf. listFolder
 * and walk both call requireToken first, then page through listPage while a CursorGuard ends the
 * listing on a repeated cursor. walk goes breadth first and lets a CloudWalk decide what it keeps
 * and when it stops.
 */
#include "CloudSource.h"

#include "sources/CloudWalk.h"

#include <deque>
#include <stdexcept>

QCoro::Task<bool> CloudSource::refreshAccessTokenIfPossible() {
    // A source that cannot renew without its client id says so in its renewal.
    if (!session().refreshToken()) {
        co_return false;
    }
    try {
        // An empty renewed token counts as a failure, like a thrown one; the exception is
        // swallowed, so callers only ever see false.
        co_return !(co_await session().renew()).isEmpty();
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<> CloudSource::resume() {
    if (isSignedIn()) {
        co_await loadAccount();
    }
}

void CloudSource::requireToken() const {
    if (!canAuthorize()) {
        throw std::runtime_error(QStringLiteral("Connect %1 first").arg(label()).toStdString());
    }
}

QCoro::Task<std::vector<CloudItem>> CloudSource::listFolder(QString folderId) {
    requireToken();
    std::vector<CloudItem> out;
    // The first page is asked for with an empty cursor, which is never recorded; only cursors the
    // provider returns go through the guard.
    CursorGuard cursors(label(), cursorName());
    QString cursor;
    do {
        CloudPage page = co_await listPage(folderId, cursor, Listing::browse);
        std::move(page.items.begin(), page.items.end(), std::back_inserter(out));
        cursor = page.next;
        if (!cursor.isEmpty()) {
            cursors.follow(cursor);
        }
    } while (!cursor.isEmpty());
    co_return out;
}

QCoro::Task<std::vector<Track>> CloudSource::walk(QString folderId, WalkControlPtr control,
                                                  QSet<QString> known) {
    requireToken();
    CloudWalk walk(label(), cursorName(), std::move(control), std::move(known), kWalkLimit);
    std::vector<Track> tracks;
    std::deque<QString> queue{folderId};
    QSet<QString> seenFolders{folderId}; // queued or listed: a folder reachable twice is listed once
    while (!queue.empty() && walk.goesOn()) {
        const QString current = queue.front();
        queue.pop_front();
        // Cursors only have to be unique within one folder's listing, so each folder starts with a
        // fresh guard.
        walk.cursors().restart();
        QString cursor;
        for (;;) {
            const CloudPage page = co_await listPage(current, cursor, Listing::walk);
            for (const CloudItem& item : page.items) {
                // Once the limit is reached, the rest of the page is dropped, folders included;
                // the goesOn check after the page then ends the whole walk.
                if (walk.full()) {
                    break;
                }
                if (item.isFolder) {
                    // A folder without an id could not be listed, so it is skipped.
                    if (!item.id.isEmpty() && !seenFolders.contains(item.id)) {
                        seenFolders.insert(item.id);
                        queue.push_back(item.id);
                    }
                    continue;
                }
                std::optional<Track> track = trackOf(item);
                if (track && walk.take(item.remoteId)) {
                    tracks.push_back(std::move(*track));
                }
            }
            cursor = page.next;
            if (cursor.isEmpty() || !walk.goesOn()) {
                break;
            }
            walk.cursors().follow(cursor);
        }
    }
    co_return tracks;
}

QCoro::Task<std::vector<Track>> CloudSource::prepareIndexed(std::vector<Track> tracks, WalkControlPtr) {
    co_return tracks;
}

QString CloudSource::checkIdOf(const Track& track) const {
    return track.remoteId();
}

QCoro::Task<QString> CloudSource::tokenForStream(bool refused) {
    // Long enough for the player to open the stream and read well into it.
    constexpr std::chrono::seconds kValidity{60};
    // The player reopens a whole window of streams after a refusal: one renewal serves all.
    constexpr std::chrono::seconds kRenewedRecently{30};
    requireToken();
    // After a refused stream with a refresh token, a renewal made, say, 20 seconds ago is reused;
    // otherwise the token must stay valid for another 60 seconds.
    if (refused && session().refreshToken()) {
        co_return co_await session().renewUnlessRenewedWithin(kRenewedRecently);
    }
    co_return co_await session().freshAccessToken(kValidity);
}
