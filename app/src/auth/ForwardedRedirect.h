#pragma once

#include "RedirectReceiver.h"

#include <QUrl>

// The redirect of a sign-in that comes back on an address of the program's own
// scheme (rizazodedodoruzor://oauth/...). The operating system starts a process of
// the program with that address; the single-instance channel brings it to the
// running program, which offers it here. Only an address of this redirect, with the
// state of the sign-in that is waiting, completes it.
class ForwardedRedirect : public RedirectReceiver {
    Q_OBJECT
public:
    explicit ForwardedRedirect(QUrl redirectUri, QObject* parent = nullptr);

    QString redirectUri() const override;
    // True when `address` is an answer to this redirect (same scheme, host and path);
    // it then settles the wait, with the code or with the reason it cannot be used.
    bool offer(const QUrl& address);
    bool addressedHere(const QUrl& address) const;

private:
    QUrl m_redirectUri;
};
