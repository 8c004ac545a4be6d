#pragma once

#include "api/ApiClient.h"
#include "platform/PreferencesStore.h"
#include "state/AppState.h"
#include "state/AppStateAccess.h"

#include "support/AsyncTest.h"
#include "support/MemorySecureStore.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>

#include <boost/json.hpp>

#include <memory>

inline Track makeTrack(const std::string& json) {
    return Track::fromJson(boost::json::parse(json).as_object());
}

// An application state with real preferences (an INI file) and its cache file in a
// private folder, talking to the server at `baseUrl`.
struct StateFixture {
    explicit StateFixture(const QString& baseUrl = QStringLiteral("http://127.0.0.1:9"))
        : prefs(makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")))) {
        rebuild(baseUrl);
    }

    // A fresh program start on the same stores and cache file.
    void rebuild(const QString& baseUrl) {
        rebuildWith([baseUrl] { return baseUrl; });
    }

    // The same, with the server's address asked for at every call.
    void rebuildWith(ApiClient::BaseUrlProvider baseUrl) {
        state.reset();
        api = std::make_unique<ApiClient>(std::move(baseUrl));
        state = std::make_unique<AppState>(*api, secure, *prefs, LibraryCache(cachePath()),
                                           LocalImportSource(dir.path(), dialogs));
    }

    QString cachePath() const { return dir.filePath(QStringLiteral("library_tracks_cache.json")); }

    QTemporaryDir dir;
    FileDialogs* dialogs = nullptr; // a test that picks files sets its own before rebuild()
    MemorySecureStore secure;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AppState> state;
};

// Every signed-in library holds the welcome track as well.
inline const QString kWelcomeId = QStringLiteral("11111111-1111-4111-8111-111111111111");

template <typename List> QStringList idsOf(const List& tracks) {
    QStringList out;
    for (const Track& t : tracks) {
        out << t.id();
    }
    return out;
}
