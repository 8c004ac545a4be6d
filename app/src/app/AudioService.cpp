/*
 * Keeps one audio setup for the whole process. start() makes a DeferredEngine, a
 * VidovaDodozaRazaruv on it and a MprisMediaSession, and stores them in guarded pointers;
 * warmUp(), handler() and session() only read those pointers.
 */
#include "app/AudioService.h"

#include "core/Errors.h"
#include "mediasession/MprisMediaSession.h"
#include "playback/DeferredEngine.h"
#include "playback/LibMpv.h"
#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QDebug>
#include <QPointer>

#include <memory>

namespace {

// A QPointer clears itself when its object is destroyed, so once the handler is gone, handler()
// returns null and a new start() builds everything again.
QPointer<VidovaDodozaRazaruv> g_handler;
QPointer<MediaSession> g_session;
QPointer<DeferredEngine> g_engine;

} // namespace

namespace AudioService {

VidovaDodozaRazaruv* start(QObject* owner, const QString& sessionName) {
    if (g_handler) {
        return g_handler;
    }
    // libmpv is loaded on a worker and its player made when first needed or warmed up.
    auto* engine =
        new DeferredEngine([] { return libmpv::load(); }, [] { return std::make_unique<MpvEngine>(); });
    g_engine = engine;
    auto* handler = new VidovaDodozaRazaruv(engine, {}, owner);
    g_handler = handler;
    auto* session = new MprisMediaSession(handler, sessionName, handler);
    try {
        session->start();
        g_session = session;
    } catch (const std::exception& error) {
        qDebug().noquote() << "media session unavailable:" << errorText(error);
        // Deleting the refused session leaves g_session null, so session() reports none while
        // playback still goes through the handler.
        delete session;
    }
    return handler;
}

void warmUp() {
    if (g_engine) {
        g_engine->warmUp();
    }
}

VidovaDodozaRazaruv* handler() {
    return g_handler;
}

MediaSession* session() {
    return g_session;
}

} // namespace AudioService
