#pragma once

#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "sources/GoogleOAuthDesktop.h"

#include "support/FakeGoogle.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QStringList>

// A session holding Google's refresh token and an access token that runs out in 30
// seconds, renewed at the Google stand-in; counts what the session reports.
struct Renewals {
    FakeGoogle google;
    QNetworkAccessManager network;
    OAuthDesktopFlow flow{network, [](const QUrl&) { return false; }};
    GoogleOAuthDesktop oauth{flow, network, google.endpoints()};
    OAuthSession session{[this](QString token) {
        return oauth.refreshAccessToken(google.clientId, std::nullopt, std::move(token));
    }};
    int changes = 0;
    QStringList revocations;

    Renewals() {
        QObject::connect(&session, &OAuthSession::tokensChanged, [this] { ++changes; });
        QObject::connect(&session, &OAuthSession::revoked, [this](const QString& r) { revocations << r; });
        session.setAccessToken(QStringLiteral("old"), QDateTime::currentDateTimeUtc().addSecs(30));
        session.setRefreshToken(QStringLiteral("rt-google-1"));
    }

    // Holds the token endpoint's answers until released.
    void holdRefreshes() {
        google.http().holdWhen(
            [](const FakeHttpServer::Request& r) { return r.target.startsWith("/token"); });
    }
};
