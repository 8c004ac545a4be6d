#include "CastController.h"

#include <stdexcept>

QString CastController::statusText() const {
    return m_chromecast || m_airplay ? QStringLiteral("Cast ready — use Now Playing cast button")
                                     : QStringLiteral("Cast SDK not linked on this build");
}

QCoro::Task<> CastController::refresh() {
    // No bridge answers on this platform: as if the native side did not implement the channel.
    m_chromecast = false;
    m_airplay = false;
    emit changed();
    co_return;
}

QCoro::Task<> CastController::castTrack(Track track) {
    const std::optional<QString> url = track.effectivePath();
    if (!url || url->isEmpty()) {
        throw std::runtime_error(kNoUrlText.toStdString());
    }
    throw std::runtime_error(kNotLinkedText.toStdString());
    co_return;
}
