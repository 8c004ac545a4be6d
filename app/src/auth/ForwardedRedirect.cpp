/*
 * Matches incoming addresses against the sign-in redirect and settles the waiting sign-in once,
 * with what judge() finds in the query.
 */
#include "ForwardedRedirect.h"

#include <QUrlQuery>

ForwardedRedirect::ForwardedRedirect(QUrl redirectUri, QObject* parent)
    : RedirectReceiver(parent), m_redirectUri(std::move(redirectUri)) {}

QString ForwardedRedirect::redirectUri() const {
    return m_redirectUri.toString(QUrl::FullyEncoded);
}

bool ForwardedRedirect::addressedHere(const QUrl& address) const {
    // Query and fragment are not compared, because the answer's parameters travel in the query. An
    // address that gives any explicit port is refused.
    return address.isValid() && address.scheme().compare(m_redirectUri.scheme(), Qt::CaseInsensitive) == 0 &&
           address.host().compare(m_redirectUri.host(), Qt::CaseInsensitive) == 0 &&
           address.path() == m_redirectUri.path() && address.userInfo().isEmpty() && address.port() == -1;
}

bool ForwardedRedirect::offer(const QUrl& address) {
    if (!addressedHere(address)) {
        return false;
    }
    if (isSettled()) {
        return true; // a second answer (a reload of the browser tab) changes nothing
    }
    const Verdict verdict = judge(QUrlQuery(address), expectedState());
    settle(verdict.code, verdict.failure);
    return true;
}
