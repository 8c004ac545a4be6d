#pragma once

#include <QString>
#include <QUrl>

// Build-time configuration. The values come from CMake cache variables
// (see the README); tests use the pure helpers with their own values.
class AppConfig {
public:
    // The account server origin. A release build refuses anything but https
    // with a StateError ("Release builds require an HTTPS API_BASE_URL.").
    static QString apiBaseUrl();

    // Makes a server path absolute against apiBaseUrl(); http(s) URLs pass unchanged.
    static QString absoluteApiUrl(const QString& pathOrUrl);

    static QString sentryDsn();
    static QString googleClientId();
    static QString dropboxAppKey();
    static QString microsoftClientId();
    static QString lastfmApiKey();
    // Signs every Last.fm call; without it the build cannot scrobble.
    static QString lastfmApiSecret();
    static bool forceTvUi();
    // A provider's endpoint: the published one, or in development builds the address in
    // the environment variable `variable` when set (tests point at loopback stand-ins).
    static QUrl providerEndpoint(const char* variable, const QString& published);
    // Development builds may talk to loopback stand-ins over plain http.
    static bool allowsLoopbackHttp() { return !isReleaseBuild(); }
    static bool isReleaseBuild();
    static QString version();

    // The rules behind apiBaseUrl()/absoluteApiUrl(), for any configured value.
    static QString checkedBaseUrl(const QString& configured, bool releaseBuild);
    static QString joinApiUrl(const QString& baseUrl, const QString& pathOrUrl);
    // An address that is fetched over the network rather than opened on this device.
    static bool isHttpUrl(const QString& text);
};
