#pragma once

#include "models/Track.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// Hands a track to the platform's casting bridge and asks it what casting offers. A
// desktop build links no casting bridge: nothing is available and a cast fails with
// kNotLinkedText, which the player shows.
class CastController : public QObject {
    Q_OBJECT
public:
    static inline const QString kNotLinkedText =
        QStringLiteral("Cast SDK not linked on this build. Use system AirPlay route on iOS/macOS, or "
                       "install Google Cast on Android.");
    static inline const QString kNoUrlText = QStringLiteral("No stream URL to cast");

    using QObject::QObject;

    bool chromecastAvailable() const { return m_chromecast; }
    bool airplayAvailable() const { return m_airplay; }
    // The settings row's answer after a refresh.
    QString statusText() const;

    // Asks the bridge what is available; never fails.
    QCoro::Task<> refresh();
    // Fails with kNoUrlText for a track without a path, else with kNotLinkedText here.
    QCoro::Task<> castTrack(Track track);

signals:
    void changed();

private:
    bool m_chromecast = false;
    bool m_airplay = false;
};
