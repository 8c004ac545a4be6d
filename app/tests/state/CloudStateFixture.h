#pragma once

#include "PlaybackFixture.h"

#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"
#include "support/FakeDropbox.h"
#include "support/FakeGoogle.h"
#include "support/FakeGraph.h"
#include "support/LocalAccountServer.h"

// Our own account server with one account, and a program state (with its players)
// signed in to it: where the cloud sources' state tests begin.
struct SignedInState {
    explicit SignedInState(const QString& email, bool realAudio = false) : f(server.baseUrl(), realAudio) {
        if (!server.isRunning()) {
            return; // the test's first assertion reports it
        }
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(email, password, QStringLiteral("Tester"), QStringLiteral("laptop")));
        runTask(f.s().login(email, password));
    }

    AppState& s() { return f.s(); }

    const QString password = QStringLiteral("correct horse");
    LocalAccountServer server;
    PlaybackFixture f;
};

inline std::vector<Track> tracksOf(AppState& s, const QString& sourceType) {
    std::vector<Track> out;
    for (const Track& t : *s.tracks()) {
        if (t.sourceType() == sourceType) {
            out.push_back(t);
        }
    }
    return out;
}

// A track of the hosted storage that streams from `url`.
inline Track hostedAt(const QString& id, const QString& url) {
    TrackFields f;
    f.id = id;
    f.title = QStringLiteral("Song ") + id;
    f.sourceType = QStringLiteral("rivovad");
    f.remoteId = id;
    f.pathOrUri = url;
    f.mediaKind = QStringLiteral("audio");
    return Track(std::move(f));
}

// The library's track with this id, if any.
inline const Track* findTrack(AppState& s, const QString& id) {
    for (const Track& t : *s.tracks()) {
        if (t.id() == id) {
            return &t;
        }
    }
    return nullptr;
}

// Google Drive, Dropbox and OneDrive on their loopback stand-ins.
struct CloudStandIns {
    FakeGoogle google;
    FakeDropbox dropbox;
    FakeGraph graph;

    // Connects all three sources of `s` to the stand-ins (Drive through its own
    // browser sign-in, without the account server's Google sign-in).
    void connect(AppState& s) {
        auto drive =
            std::make_unique<GoogleDriveSource>(google.clientId, google.endpoints(), google.browser(), true);
        drive->oauth().setRedirectPort(0);
        runTask(drive->signIn());
        s.setCloudSource(std::move(drive));
        s.setCloudSource(dropbox.connectedSource());
        s.setCloudSource(graph.connectedSource());
    }
};
