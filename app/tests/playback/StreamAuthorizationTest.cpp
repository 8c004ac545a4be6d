// Which credentials a stream carries: decided by where it goes and whose track it is,
// together.
#include "playback/StreamAuthorization.h"

#include <gtest/gtest.h>

namespace {

// Builds the tokens every case shares: the account origin with its token, and one gdrive entry
// bound to its own origin with token drive. plainLoopback sets whether plain http to a loopback
// origin may carry credentials.
StreamTokens tokens(bool plainLoopback = false) {
    StreamTokens t;
    t.accountOrigin = QUrl(QStringLiteral("https://api.rizazo.example"));
    t.accountToken = QStringLiteral("account");
    t.clouds.push_back({QStringLiteral("gdrive"), QUrl(QStringLiteral("https://www.googleapis.com")),
                        QStringLiteral("drive")});
    t.plainLoopbackAllowed = plainLoopback;
    return t;
}

} // namespace

// Each case gives the track's source, the request address and the expected bearer. A bearer is
// expected only when the source belongs to the token's owner and the address matches that token's
// origin.
TEST(StreamAuthorization, ATokenGoesOnlyToItsOriginAndOnlyForItsOwnersTracks) {
    struct Case {
        const char* source; // nullptr: the track is not known
        const char* address;
        bool plainLoopback;
        const char* bearer; // nullptr: no credentials
    };
    // Host case is ignored and an explicit :443 matches https. An unknown source still gets the
    // account token at the account origin, but never a cloud token. A host that only starts with
    // the origin's host, another port, user info in the address, or another service's own download
    // host all get nothing.
    const std::vector<Case> cases{
        {"rivovad", "https://api.rizazo.example/storage/f/a.mp3", false, "account"},
        {"rivovad", "https://API.Rizazo.Example:443/storage/f/a.mp3", false, "account"},
        {nullptr, "https://api.rizazo.example/storage/f/a.mp3", false, "account"}, // the server's own file
        {"gdrive", "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, "drive"},
        // The destination alone is not enough: the track must be the token owner's.
        {"gdrive", "https://api.rizazo.example/storage/f/b.mp3", false, nullptr},
        {"dropbox", "https://api.rizazo.example/storage/f/b.mp3", false, nullptr},
        {"rivovad", "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, nullptr},
        {"dropbox", "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, nullptr},
        {"onedrive", "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, nullptr},
        {"local_import", "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, nullptr},
        {nullptr, "https://www.googleapis.com/drive/v3/files/abc?alt=media", false, nullptr},
        // Nor is the owner: the token goes to its own origin only.
        {"rivovad", "https://cdn.elsewhere.example/storage/f/a.mp3", false, nullptr},
        {"rivovad", "https://api.rizazo.example.evil.example/storage/f/a.mp3", false, nullptr},
        {"rivovad", "https://api.rizazo.example:8443/storage/f/a.mp3", false, nullptr},
        {"rivovad", "https://someone@api.rizazo.example/storage/f/a.mp3", false, nullptr},
        {"dropbox", "https://dl.dropboxusercontent.com/apitl/1/xyz", false, nullptr},
        {"gdrive", "https://drive.google.com/uc?id=abc", false, nullptr},
        // Never over plain http, not even to the right host.
        {"rivovad", "http://api.rizazo.example/storage/f/a.mp3", true, nullptr},
        {"gdrive", "http://www.googleapis.com/drive/v3/files/abc?alt=media", true, nullptr},
        {"local_import", "file:///music/a.flac", true, nullptr},
        {"local_import", "/music/a.flac", true, nullptr},
    };
    // An absent source is passed as nullopt rather than an empty string; the unknown-source rows
    // rely on this.
    for (const Case& c : cases) {
        const std::optional<QString> source =
            c.source ? std::optional<QString>(QString::fromLatin1(c.source)) : std::nullopt;
        const QMap<QString, QString> headers =
            streamAuthorization(QUrl(QString::fromLatin1(c.address)), source, tokens(c.plainLoopback));
        const std::string name = std::string(c.source ? c.source : "(unknown)") + " → " + c.address;
        // A carried credential is exactly one Authorization entry reading Bearer plus the token;
        // every other row expects an empty map.
        if (c.bearer) {
            EXPECT_EQ(headers,
                      (QMap<QString, QString>{{QStringLiteral("Authorization"),
                                               QStringLiteral("Bearer ") + QString::fromLatin1(c.bearer)}}))
                << name;
        } else {
            EXPECT_TRUE(headers.isEmpty()) << name;
        }
    }
}

TEST(StreamAuthorization, PlainHttpOnlyToALoopbackServerOfADevelopmentBuild) {
    struct Case {
        const char* origin;
        const char* address;
        bool plainLoopback;
        bool carries;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765/storage/f/a", true, true},
        {"http://localhost:8765", "http://localhost:8765/storage/f/a", true, true},
        {"http://[::1]:8765", "http://[::1]:8765/storage/f/a", true, true},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765/storage/f/a", false, false},
        {"http://127.0.0.1:8765", "http://127.0.0.1:9999/storage/f/a", true, false},
        {"http://192.168.1.5:8765", "http://192.168.1.5:8765/storage/f/a", true, false},
    };
    for (const Case& c : cases) {
        StreamTokens t = tokens(c.plainLoopback);
        // Only the account origin is replaced; the gdrive entry from tokens() stays.
        t.accountOrigin = QUrl(QString::fromLatin1(c.origin));
        EXPECT_EQ(!streamAuthorization(QUrl(QString::fromLatin1(c.address)), QStringLiteral("rivovad"), t)
                       .isEmpty(),
                  c.carries)
            << c.address << (c.plainLoopback ? " (development build)" : "");
    }
}

// An absent account token and an empty cloud token each give no header, even for a matching source
// and origin.
TEST(StreamAuthorization, NoTokenNoHeader) {
    StreamTokens t = tokens();
    t.accountToken.reset();
    t.clouds.front().token = QString();
    EXPECT_TRUE(streamAuthorization(QUrl(QStringLiteral("https://api.rizazo.example/storage/f/a")),
                                    QStringLiteral("rivovad"), t)
                    .isEmpty());
    EXPECT_TRUE(streamAuthorization(QUrl(QStringLiteral("https://www.googleapis.com/drive/v3/files/a")),
                                    QStringLiteral("gdrive"), t)
                    .isEmpty());
}
