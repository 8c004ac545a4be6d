#pragma once

#include <QString>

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
    static QString lastfmApiKey();
    static bool forceTvUi();
    static bool isReleaseBuild();
    static QString version();

    // The rules behind apiBaseUrl()/absoluteApiUrl(), for any configured value.
    static QString checkedBaseUrl(const QString& configured, bool releaseBuild);
    static QString joinApiUrl(const QString& baseUrl, const QString& pathOrUrl);
};
