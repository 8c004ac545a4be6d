/*
 * Turns a home-screen widget's button press, delivered as an address, into a detached playback
 * command on the handler; the desktop update does nothing.
 */
#include "PlayerWidgetSync.h"

#include "core/Guard.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QUrlQuery>

void PlayerWidgetSync::update(const QString&, const QString&, bool) {
    // No home-screen widget on a desktop.
}

void widgetBackgroundCallback(VidovaDodozaRazaruv* handler, const QUrl& uri) {
    if (!handler || uri.isEmpty()) {
        return;
    }
    // The fully decoded "action" query item wins; an address without one falls back to its host,
    // such as a host of next.
    QString action = QUrlQuery(uri).queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
    if (action.isEmpty()) {
        action = uri.host();
    }
    const QString label = QStringLiteral("widgetBackgroundCallback");
    if (action == QLatin1String("playPause")) {
        startDetached(handler->playbackState().playing ? handler->pause() : handler->play(), label);
    } else if (action == QLatin1String("next")) {
        startDetached(handler->skipToNext(), label);
    } else if (action == QLatin1String("prev")) {
        startDetached(handler->skipToPrevious(), label);
    }
}
