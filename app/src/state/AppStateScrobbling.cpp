// Last.fm and casting: the operations the settings and player screens call, and the
// scrobbler's place in the state's start-up and sign-out.

#include "state/AppState.h"

#include "core/TimeLimit.h"
#include "playback/CastController.h"
#include "playback/LastFmScrobbler.h"

#include <QDebug>

void AppState::setScrobbler(std::unique_ptr<LastFmScrobbler> scrobbler) {
    if (m_scrobbler) {
        disconnect(m_scrobbler.get(), nullptr, this, nullptr);
    }
    m_scrobbler = std::move(scrobbler);
    wireScrobbler();
}

void AppState::wireScrobbler() {
    connect(m_scrobbler.get(), &LastFmScrobbler::changed, this, &AppState::notify);
    connect(m_scrobbler.get(), &LastFmScrobbler::sessionRejected, this, [this](const QString& text) {
        setStatus(text);
        notify();
    });
}

QCoro::Task<> AppState::restoreScrobbler() {
    // Under the keychain's time limit like every secure read at start-up; Last.fm is not
    // worth holding up the library for.
    try {
        const std::string what = "The system keychain";
        QCoro::Task<> restoring = awaitWithin(m_scrobbler->restore(), m_secureLimit, what);
        co_await std::move(restoring);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Last.fm was not restored:" << e.what();
    }
}

QCoro::Task<> AppState::connectLastFm() {
    // Not a busy operation: the browser may take minutes or never come back, and only
    // the Last.fm row (with its Cancel) waits for it.
    m_statusMessage.reset();
    notify();
    std::exception_ptr failure;
    try {
        QCoro::Task<> connecting = m_scrobbler->connectAccount();
        co_await std::move(connecting);
        setStatus(QStringLiteral("Connected Last.fm as ") + m_scrobbler->username().value_or(QString()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await reportFailure(failure, QStringLiteral("AppState"), true);
    }
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AppState::cancelLastFmConnect() {
    m_scrobbler->cancelConnect();
}

QCoro::Task<> AppState::disconnectLastFm() {
    co_await m_scrobbler->disconnect();
    setStatus(QStringLiteral("Disconnected Last.fm"));
    notify();
}

QCoro::Task<> AppState::castTrack(Track track) {
    co_await m_cast->castTrack(std::move(track));
}

QCoro::Task<> AppState::refreshCast() {
    co_await m_cast->refresh();
}
