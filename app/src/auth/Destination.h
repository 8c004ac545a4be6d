#pragma once

#include <QUrl>

// Where a credential may be sent. A token goes only to the origin it was issued
// for, and never over plain http, except to a loopback address when
// `allowLoopbackHttp` (development builds and tests).
namespace Destination {

bool sameOrigin(const QUrl& a, const QUrl& b);
bool isLoopback(const QUrl& url);
bool mayCarryCredentials(const QUrl& target, const QUrl& origin, bool allowLoopbackHttp);

} // namespace Destination
