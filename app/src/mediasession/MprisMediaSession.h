#pragma once

#include "playback/MediaSession.h"

#include <QString>
#include <QVariantMap>

class MprisRootAdaptor;
class MprisPlayerAdaptor;

// The media session on Linux desktops: MPRIS 2 on the D-Bus session bus, as
// "org.mpris.MediaPlayer2.<busName>" at /org/mpris/MediaPlayer2.
class MprisMediaSession final : public MediaSession {
    Q_OBJECT
public:
    explicit MprisMediaSession(VidovaDodozaRazaruv* handler,
                               QString busName = QStringLiteral("rizazo_dedod_oruzor"),
                               QObject* parent = nullptr);
    ~MprisMediaSession() override;

    // Registers on the session bus; throws when there is no bus or the name is taken.
    void start() override;

    QString serviceName() const;

private:
    friend class MprisRootAdaptor;
    friend class MprisPlayerAdaptor;

    void mediaItemChanged() override;
    void playbackStateChanged() override;
    void volumeChanged() override;

    QVariantMap metadata() const;
    QString playbackStatus() const;
    QString loopStatus() const;
    qlonglong positionMicros() const { return position().count(); }
    QString currentTrackPath() const;
    void seekBy(qlonglong offset);
    void setPosition(const QString& trackPath, qlonglong position);
    void setLoopStatus(const QString& status);
    void setShuffle(bool enabled);

    void announce(const QVariantMap& changed);

    QString m_busName;
    bool m_registered = false;
    QVariantMap m_published;
    MprisRootAdaptor* m_root;
    MprisPlayerAdaptor* m_player;
};
