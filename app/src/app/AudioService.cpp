#include "app/AudioService.h"

#include "core/Errors.h"
#include "mediasession/MprisMediaSession.h"
#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QDebug>
#include <QPointer>

namespace {

QPointer<VidovaDodozaRazaruv> g_handler;
QPointer<MediaSession> g_session;

} // namespace

namespace AudioService {

VidovaDodozaRazaruv* start(QObject* owner, const QString& sessionName) {
    if (g_handler) {
        return g_handler;
    }
    auto* handler = new VidovaDodozaRazaruv(new MpvEngine(), {}, owner);
    g_handler = handler;
    auto* session = new MprisMediaSession(handler, sessionName, handler);
    try {
        session->start();
        g_session = session;
    } catch (const std::exception& error) {
        qDebug().noquote() << "media session unavailable:" << errorText(error);
        delete session;
    }
    return handler;
}

VidovaDodozaRazaruv* handler() {
    return g_handler;
}

MediaSession* session() {
    return g_session;
}

} // namespace AudioService
