/*
 * Turns the values fixed at build time in BuildConfig into Qt strings and URLs, and holds the
 * rules for the account server address. apiBaseUrl() runs the configured origin through
 * checkedBaseUrl(), and absoluteApiUrl() joins server paths onto it with joinApiUrl(). isHttpUrl()
 * tells network addresses from local paths for the joiner and other callers. providerEndpoint()
 * lets development builds point a provider elsewhere through an environment variable.
 */
#include "AppConfig.h"

#include "BuildConfig.h"
#include "Errors.h"

#include <QUrl>

namespace {

// A string_view need not end in a NUL, so its length is passed rather than looked for.
QString fromView(std::string_view v) {
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

} // namespace

bool AppConfig::isHttpUrl(const QString& value) {
    // Asked of every path of a large library in a merge, and most are file paths: their
    // first character settles it without the comparisons.
    if (value.isEmpty() || value.front() != u'h') {
        return false;
    }
    return value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"));
}

QString AppConfig::checkedBaseUrl(const QString& configured, bool releaseBuild) {
    // Development builds return any value unchecked, even an empty or malformed one.
    if (releaseBuild) {
        const QUrl url(configured, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https")) {
            throw StateError(QStringLiteral("Release builds require an HTTPS API_BASE_URL."));
        }
    }
    return configured;
}

QString AppConfig::joinApiUrl(const QString& baseUrl, const QString& pathOrUrl) {
    if (isHttpUrl(pathOrUrl)) {
        return pathOrUrl;
    }
    QString base = baseUrl;
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (pathOrUrl.startsWith(QLatin1Char('/'))) {
        return base + pathOrUrl;
    }
    return base + QLatin1Char('/') + pathOrUrl;
}

QString AppConfig::apiBaseUrl() {
    return checkedBaseUrl(fromView(BuildConfig::apiBaseUrl), BuildConfig::releaseBuild);
}

QString AppConfig::absoluteApiUrl(const QString& pathOrUrl) {
    // Checked here first, so an absolute address never calls apiBaseUrl(), which can throw in a
    // release build.
    if (isHttpUrl(pathOrUrl)) {
        return pathOrUrl;
    }
    return joinApiUrl(apiBaseUrl(), pathOrUrl);
}

QString AppConfig::sentryDsn() {
    return fromView(BuildConfig::sentryDsn);
}
QString AppConfig::googleClientId() {
    return fromView(BuildConfig::googleClientId);
}
QString AppConfig::dropboxAppKey() {
    return fromView(BuildConfig::dropboxAppKey);
}
QString AppConfig::microsoftClientId() {
    return fromView(BuildConfig::microsoftClientId);
}
QString AppConfig::lastfmApiKey() {
    return fromView(BuildConfig::lastfmApiKey);
}

QString AppConfig::lastfmApiSecret() {
    return fromView(BuildConfig::lastfmApiSecret);
}
QUrl AppConfig::providerEndpoint(const char* variable, const QString& published) {
    if (!BuildConfig::releaseBuild) {
        const QByteArray configured = qgetenv(variable);
        // An empty variable counts as unset, and release builds never read the environment at all.
        if (!configured.isEmpty()) {
            return QUrl(QString::fromUtf8(configured));
        }
    }
    return QUrl(published);
}
bool AppConfig::forceTvUi() {
    return BuildConfig::forceTvUi;
}
bool AppConfig::isReleaseBuild() {
    return BuildConfig::releaseBuild;
}
QString AppConfig::version() {
    return fromView(BuildConfig::version);
}
