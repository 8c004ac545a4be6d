/*
 * Decides whether a URL may receive a credential. It needs the origin's scheme, host and port, no
 * user info, and either https or allowed plain http to a loopback host.
 */
#include "Destination.h"

#include <QHostAddress>

namespace {

int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1);
}

} // namespace

bool Destination::sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

bool Destination::isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // A host name other than localhost does not parse as an address, so only literal loopback IPs
    // pass.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool Destination::mayCarryCredentials(const QUrl& target, const QUrl& origin, bool allowLoopbackHttp) {
    if (!sameOrigin(target, origin) || !target.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && allowLoopbackHttp && isLoopback(target);
}
