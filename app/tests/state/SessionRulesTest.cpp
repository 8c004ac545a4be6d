// Rules of the state that need no server: failure classes, stored settings, old tokens.

#include "StateFixture.h"

#include "api/ApiException.h"

#include <gtest/gtest.h>

// Status 401 counts whatever the text says. These messages count whatever their status: an expired
// refresh token (even in mixed case with 500), a sign-in request, a vanished account, an invalid
// refresh. A plain 500, a `NetworkError` and a `std::runtime_error` do not count, not even one
// that says "session expired".
TEST(SessionRules, WhatCountsAsAnAuthenticationFailure) {
    struct Case {
        std::exception_ptr error;
        bool auth;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ApiException(QStringLiteral("whatever"), 401)), true},
        {std::make_exception_ptr(ApiException(QStringLiteral("Refresh Token EXPIRED"), 500)), true},
        {std::make_exception_ptr(ApiException(QStringLiteral("Please sign in again"))), true},
        {std::make_exception_ptr(ApiException(QStringLiteral("Your account no longer exists"), 403)), true},
        {std::make_exception_ptr(ApiException(QStringLiteral("invalid refresh"), 400)), true},
        {std::make_exception_ptr(ApiException(QStringLiteral("Server error"), 500)), false},
        {std::make_exception_ptr(NetworkError("Connection refused")), false},
        {std::make_exception_ptr(std::runtime_error("session expired")), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppStateAccess::isAuthFailure(c.error), c.auth);
    }
}

// `readSecret` falls back to the plain preference. It copies the value into the secure store,
// removes it from the preferences, and returns `nullopt` for a key stored nowhere.
TEST(SessionRules, OldPlainTokensMoveIntoTheSecureStore) {
    StateFixture f;
    f.prefs->setText(QStringLiteral("accessToken"), QStringLiteral("old-a"));
    f.prefs->setText(QStringLiteral("refreshToken"), QStringLiteral("old-r"));
    EXPECT_EQ(runTask(inside(*f.state).readSecret(QStringLiteral("accessToken"))), QStringLiteral("old-a"));
    EXPECT_EQ(f.secure.entries.value(QStringLiteral("accessToken")), QStringLiteral("old-a"));
    EXPECT_FALSE(f.prefs->text(QStringLiteral("accessToken")));
    EXPECT_EQ(runTask(inside(*f.state).readSecret(QStringLiteral("nothing"))), std::nullopt);
}

// Tokens and a user are stored but no device id. Bootstrap still finishes ready, stays signed out
// without a status message, and shows the cached library.
TEST(SessionRules, StartWithoutADeviceIdStaysSignedOutWithTheCachedLibrary) {
    StateFixture f;
    f.secure.entries.insert(QStringLiteral("accessToken"), QStringLiteral("a"));
    f.secure.entries.insert(QStringLiteral("refreshToken"), QStringLiteral("r"));
    f.prefs->setText(QStringLiteral("userEmail"), QStringLiteral("ada@example.com"));
    f.prefs->setText(QStringLiteral("userId"), QStringLiteral("u1"));
    runTask(LibraryCache(f.cachePath()).save({makeTrack(R"({"id":"cached"})")}));
    runTask(f.state->bootstrap());
    EXPECT_TRUE(f.state->ready());
    EXPECT_FALSE(f.state->session());
    EXPECT_EQ(idsOf(*f.state->tracks()), QStringList{"cached"});
    EXPECT_FALSE(f.state->statusMessage());
}

// A stored band list is used only when it has exactly ten numbers. Otherwise the preset's bands
// are used, or flat bands when the preset is unknown. Nine values give flat despite "Rock", a
// non-number among ten gives Rock, and "Custom" with ten numbers is taken as written.
TEST(SessionRules, StoredSettingsAtStartUp) {
    struct Case {
        const char* preset;
        const char* bands;
        EqBands expected;
    };
    const EqBands rock = *EqualizerPresets::bands(QStringLiteral("Rock"));
    const EqBands flat{};
    const Case cases[] = {
        {"Rock", "1,2,3,4,5,6,7,8,9", flat},
        {"Rock", "1,2,three,4,5,6,7,8,9,10", rock},
        {"Nonexistent", "1,x", flat},
        {"Rock", "", rock},
        {"Custom", "1.5,2,3,4,5,6,7,8,9,-10.25", {1.5, 2, 3, 4, 5, 6, 7, 8, 9, -10.25}},
        {nullptr, nullptr, flat},
    };
    for (const Case& c : cases) {
        StateFixture f;
        if (c.preset) {
            f.prefs->setText(QStringLiteral("eqPreset"), QString::fromLatin1(c.preset));
            f.prefs->setText(QStringLiteral("eqBands"), QString::fromLatin1(c.bands));
            f.prefs->setBoolean(QStringLiteral("eqEnabled"), true);
        }
        // These settings are the same in every case. "a||b|" yields {a, b} with the empty parts
        // dropped, and the sync time comes back with milliseconds added.
        f.prefs->setBoolean(QStringLiteral("backgroundVideoPlayback"), false);
        f.prefs->setText(QStringLiteral("missingSourceTrackIds"), QStringLiteral("a||b|"));
        f.prefs->setText(QStringLiteral("linkedFolders"),
                         QStringLiteral(R"([{"id":"f1","pathOrId":"/music"}])"));
        f.prefs->setText(QStringLiteral("lastSyncAt"), QStringLiteral("2024-05-01T10:00:00Z"));
        runTask(f.state->bootstrap());
        EXPECT_EQ(f.state->preferences().eqBands(), c.expected) << (c.bands ? c.bands : "none");
        EXPECT_EQ(f.state->preferences().eqEnabled(), c.preset != nullptr);
        EXPECT_FALSE(f.state->preferences().backgroundVideoPlayback());
        // `continueVideoWhileBrowsing` stays on even though `backgroundVideoPlayback` is stored as
        // false.
        EXPECT_TRUE(f.state->preferences().continueVideoWhileBrowsing());
        EXPECT_EQ(f.state->missingSourceTrackIds(),
                  (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(f.state->linkedFolders().size(), 1u);
        EXPECT_EQ(formatIso8601Utc(*f.state->lastSyncAt()), "2024-05-01T10:00:00.000Z");
    }
    // `encode` writes every band with one decimal place, comma-separated.
    EXPECT_EQ(EqualizerPresets::encode(rock), QStringLiteral("4.0,3.0,1.0,0.0,-1.0,-1.0,0.0,2.0,3.0,4.0"));
}

TEST(SessionRules, DeviceNameIsHostAndPlatform) {
    const QString name = AppStateAccess::deviceName();
    EXPECT_TRUE(name.endsWith(QStringLiteral("-linux")) || name.endsWith(QStringLiteral("-windows")) ||
                name.endsWith(QStringLiteral("-macos")))
        << name.toStdString();
    // "-linux" and "-macos" are six characters long, so a length above six proves a host part
    // comes before them.
    EXPECT_GT(name.size(), 6);
}
