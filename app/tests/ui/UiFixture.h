#pragma once

#include "../playback/ScriptedEngine.h"
#include "../state/StateFixture.h"

#include "api/ApiClient.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "state/AppState.h"
#include "state/AppStateAccess.h"
#include "support/LocalAccountServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// An application state with an audio handler on a scripted player, as the program
// wires them (the handler outlives the state).
struct UiFixture {
    explicit UiFixture(const QString& baseUrl = QStringLiteral("http://127.0.0.1:9")) {
        VidovaDodozaRazaruv::Options options;
        options.expansionDelay = 20ms;
        options.nonGaplessDelay = 20ms;
        scripted = new ScriptedEngine;
        handler = std::make_unique<VidovaDodozaRazaruv>(scripted, options);
        f = std::make_unique<StateFixture>(baseUrl);
        s().attachPlayback(handler.get(), nullptr);
        s().setSearchDebounce(0ms);
        s().setPersistDelays(5ms, 5ms);
    }
    ~UiFixture() { f.reset(); }

    AppState& s() { return *f->state; }

    // Start-up without a stored session: ready and signed out.
    void bootstrap() { runTask(s().bootstrap()); }

    // A new account on `server`, signed in through the state.
    void signIn(const LocalAccountServer& server, const QString& email = QStringLiteral("ada@example.com"),
                const QString& name = QStringLiteral("Ada Lovelace")) {
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(
            client.registerAccount(email, QStringLiteral("correct horse"), name, QStringLiteral("laptop")));
        runTask(s().login(email, QStringLiteral("correct horse")));
    }

    ScriptedEngine* scripted = nullptr;
    std::unique_ptr<VidovaDodozaRazaruv> handler;
    std::unique_ptr<StateFixture> f;
};

// A track made from fields, for lists the screens show.
inline Track uiTrack(const QString& id, const QString& kind = QStringLiteral("audio"),
                     const QString& source = QStringLiteral("local_import")) {
    TrackFields fields;
    fields.id = id;
    fields.title = QStringLiteral("Title ") + id;
    fields.sourceType = source;
    fields.remoteId = id;
    fields.pathOrUri = QStringLiteral("/music/") + id +
                       (kind == QLatin1String("video") ? QStringLiteral(".mp4") : QStringLiteral(".mp3"));
    fields.mediaKind = kind;
    fields.artist = QStringLiteral("Artist ") + id;
    fields.album = QStringLiteral("Album");
    fields.durationMs = 180000;
    return Track(std::move(fields));
}

inline Track withFields(const Track& track, const std::function<void(TrackFields&)>& change) {
    TrackFields fields = track.fields();
    change(fields);
    return Track(std::move(fields));
}

// The first visible widget of type T under `root` whose text is `text`.
template <typename T> T* findByText(QWidget* root, const QString& text) {
    for (T* w : root->findChildren<T*>()) {
        if (w->isVisible() && w->text() == text) {
            return w;
        }
    }
    return nullptr;
}

// The first widget of type T under `root` with this tooltip.
template <typename T> T* findByToolTip(QWidget* root, const QString& tip) {
    for (T* w : root->findChildren<T*>()) {
        if (w->toolTip() == tip) {
            return w;
        }
    }
    return nullptr;
}
