#pragma once

#include "StateFixture.h"

#include "../playback/ScriptedEngine.h"
#include "playback/MpvEngine.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace std::chrono_literals;

// A track of a cloud source (or any other) that plays from `path`.
inline Track cloudTrack(const QString& id, const QString& type, std::optional<QString> path,
                        const QString& kind = QStringLiteral("audio")) {
    TrackFields f;
    f.id = id;
    f.title = id.toUpper();
    f.sourceType = type;
    f.remoteId = QStringLiteral("remote-") + id;
    f.pathOrUri = std::move(path);
    f.mediaKind = kind;
    return Track(std::move(f));
}

// An application state wired to an audio handler (on a scripted player, or on libmpv
// without sound output) and to a real video session without video or audio output.
struct PlaybackFixture {
    explicit PlaybackFixture(const QString& baseUrl = QStringLiteral("http://127.0.0.1:9"),
                             bool realAudio = false)
        : state(baseUrl) {
        VidovaDodozaRazaruv::Options options;
        options.expansionDelay = 20ms;
        options.nonGaplessDelay = 20ms;
        options.equalizerParametersLimit = 500ms;
        PlayerEngine* engine = nullptr;
        if (realAudio) {
            MpvEngine::Options mpv;
            mpv.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
            engine = new MpvEngine(mpv);
        } else {
            scripted = new ScriptedEngine;
            engine = scripted;
        }
        handler = std::make_unique<VidovaDodozaRazaruv>(engine, options);
        attach();
    }

    // A fresh state on the same stores, attached to the same players.
    void rebuild(const QString& baseUrl) {
        state.rebuild(baseUrl);
        attach();
    }

    void attach() {
        VideoSession::Options video;
        video.videoOutput = QStringLiteral("null");
        video.audioOutput = QStringLiteral("null");
        s().attachPlayback(handler.get(), std::make_unique<VideoSession>(nullptr, video));
        s().setPlaybackDelays(20ms, 300ms, 20ms);
    }

    AppState& s() { return *state.state; }

    QStringList catalogIds() const { return idsOf(handler->catalog()); }

    // A real file under the fixture's private folder.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = state.dir.filePath(QStringLiteral("media/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    Track localTrack(const QString& id, const QString& path, const QString& kind = QStringLiteral("audio")) {
        TrackFields f;
        f.id = id;
        f.title = id.toUpper();
        f.sourceType = QStringLiteral("local_import");
        f.remoteId = id;
        f.pathOrUri = path;
        f.mediaKind = kind;
        return Track(std::move(f));
    }

    // The handler outlives the state, as in the program.
    std::unique_ptr<VidovaDodozaRazaruv> handler;
    ScriptedEngine* scripted = nullptr; // owned by the handler
    StateFixture state;
};
