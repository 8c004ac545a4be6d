/*
 * Publishes the player over MPRIS 2 on the D-Bus session bus. Two adaptors, both children of the
 * session object, answer property reads and method calls by forwarding to MprisMediaSession. The
 * session reads the base MediaSession's item, playback state, repeat mode and volume, and sends
 * user actions back through its request calls. start() must succeed before anything reaches the
 * bus: it exports the object, claims the service name and seeds m_published. After that, the
 * change hooks call announce(), which sends one PropertiesChanged signal holding only the values
 * that differ from m_published.
 */
#include "mediasession/MprisMediaSession.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <stdexcept>

namespace {

// The object is registered at this path, and every PropertiesChanged signal is sent from it.
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
// Every announced key, including Volume, is reported under this one interface.
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Used as mpris:trackid whenever there is no media item.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

} // namespace

// org.mpris.MediaPlayer2: who we are. The program cannot be raised or quit from here.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported)
public:
    // Being constructed with the session as parent attaches the adaptor to it, so registerObject
    // with ExportAdaptors exports it.
    explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Rizazo Dedod Oruzor"); }
    QString desktopEntry() const { return QStringLiteral("rizazo-dedod-oruzor"); }
    // One getter answers both SupportedUriSchemes and SupportedMimeTypes, so both are always empty
    // lists.
    QStringList supported() const { return {}; }
public slots:
    // Raise and Quit do nothing, matching CanRaise and CanQuit being false.
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the current track, its state and the transport.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ hasItem)
    Q_PROPERTY(bool CanPause READ hasItem)
    Q_PROPERTY(bool CanSeek READ hasItem)
    Q_PROPERTY(bool CanControl READ yes)
public:
    // The session is both the QObject parent and the target of every forwarded call.
    MprisPlayerAdaptor(MprisMediaSession* session) : QDBusAbstractAdaptor(session), m_session(session) {}

    QString playbackStatus() const { return m_session->playbackStatus(); }
    QString loopStatus() const { return m_session->loopStatus(); }
    void setLoopStatus(const QString& status) { m_session->setLoopStatus(status); }
    // Rate, MinimumRate and MaximumRate all read 1.0, and writes to Rate are dropped.
    double rate() const { return 1.0; }
    void setRate(double) {}
    bool shuffle() const { return m_session->shuffleEnabled(); }
    void setShuffle(bool enabled) { m_session->setShuffle(enabled); }
    QVariantMap metadata() const { return m_session->metadata(); }
    double volume() const { return m_session->volumeLevel(); }
    void setVolume(double level) { m_session->requestVolume(level); }
    qlonglong position() const { return m_session->positionMicros(); }
    // CanGoNext, CanGoPrevious and CanControl are true even with nothing loaded.
    bool yes() const { return true; }
    // CanPlay, CanPause and CanSeek follow whether the session has a media item.
    bool hasItem() const { return m_session->mediaItem().has_value(); }

public slots:
    void Next() { m_session->requestNext(); }
    void Previous() { m_session->requestPrevious(); }
    void Pause() { m_session->requestPause(); }
    void PlayPause() { m_session->requestPlayPause(); }
    void Stop() { m_session->requestStop(); }
    void Play() { m_session->requestPlay(); }
    // The offset is relative and in microseconds.
    void Seek(qlonglong offset) { m_session->seekBy(offset); }
    void SetPosition(const QDBusObjectPath& track, qlonglong position) {
        m_session->setPosition(track.path(), position);
    }
    // URIs are never opened, which fits the empty scheme and MIME lists.
    void OpenUri(const QString&) {}

signals:
    // Emitted by the session after a seek it has requested, carrying the new position in
    // microseconds.
    void Seeked(qlonglong position);

private:
    MprisMediaSession* m_session;
};

// Both adaptors are created here, but nothing is visible on the bus until start().
MprisMediaSession::MprisMediaSession(VidovaDodozaRazaruv* handler, QString busName, QObject* parent)
    : MediaSession(handler, parent), m_busName(std::move(busName)), m_root(new MprisRootAdaptor(this)),
      m_player(new MprisPlayerAdaptor(this)) {}

MprisMediaSession::~MprisMediaSession() {
    // m_registered is set only after both registrations in start() succeed, so a failed start
    // leaves nothing to undo here.
    if (m_registered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kObjectPath);
        bus.unregisterService(serviceName());
    }
}

QString MprisMediaSession::serviceName() const {
    // With the header's default busName this yields "org.mpris.MediaPlayer2.rizazo_dedod_oruzor".
    return QStringLiteral("org.mpris.MediaPlayer2.") + m_busName;
}

void MprisMediaSession::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw std::runtime_error("no D-Bus session bus: " + bus.lastError().message().toStdString());
    }
    // The object is registered before the name is claimed, so it already exists when the name
    // appears on the bus.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        throw std::runtime_error("the MPRIS object could not be registered");
    }
    if (!bus.registerService(serviceName())) {
        // The object is removed again if the name is taken, so a failed start leaves nothing
        // registered and m_registered false.
        bus.unregisterObject(kObjectPath);
        throw std::runtime_error("the name " + serviceName().toStdString() + " is taken");
    }
    m_registered = true;
    // Seeds the cache so the first announce sends only real changes. Volume is not seeded, so the
    // first volumeChanged always sends it.
    m_published = {{QStringLiteral("Metadata"), metadata()},
                   {QStringLiteral("PlaybackStatus"), playbackStatus()},
                   {QStringLiteral("LoopStatus"), loopStatus()},
                   {QStringLiteral("Shuffle"), shuffleEnabled()}};
}

QString MprisMediaSession::currentTrackPath() const {
    const auto& item = mediaItem();
    if (!item) {
        return kNoTrack;
    }
    // Object paths allow only [A-Za-z0-9_]; the id's bytes in hex always fit.
    return QStringLiteral("/org/rizazo/track/t") + QString::fromLatin1(item->id.toUtf8().toHex());
}

QVariantMap MprisMediaSession::metadata() const {
    QVariantMap map;
    const auto& item = mediaItem();
    // The trackid is always present, even when there is no item.
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(currentTrackPath())));
    if (!item) {
        return map;
    }
    map.insert(QStringLiteral("xesam:title"), item->title);
    if (item->artist) {
        // MPRIS types artist as a list, so the single artist is wrapped in one.
        map.insert(QStringLiteral("xesam:artist"), QStringList{*item->artist});
    }
    if (item->album) {
        map.insert(QStringLiteral("xesam:album"), *item->album);
    }
    if (item->duration) {
        // The duration is sent in microseconds, e.g. 3 minutes becomes 180000000.
        map.insert(QStringLiteral("mpris:length"),
                   static_cast<qlonglong>(
                       std::chrono::duration_cast<std::chrono::microseconds>(*item->duration).count()));
    }
    if (item->artworkUri) {
        map.insert(QStringLiteral("mpris:artUrl"), item->artworkUri->toString());
    }
    return map;
}

QString MprisMediaSession::playbackStatus() const {
    const PlaybackState& state = playbackState();
    // With no item, or with an idle processing state, the status is Stopped whatever the playing
    // flag says.
    if (!mediaItem() || state.processingState == SessionProcessingState::idle) {
        return QStringLiteral("Stopped");
    }
    return state.playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QString MprisMediaSession::loopStatus() const {
    switch (repeatMode()) {
    case PlaybackRepeatMode::off:
        return QStringLiteral("None");
    case PlaybackRepeatMode::all:
        return QStringLiteral("Playlist");
    case PlaybackRepeatMode::one:
        return QStringLiteral("Track");
    }
    // Reached only by an enum value outside the three cases.
    return QStringLiteral("None");
}

// Any other status string is ignored and no request is made.
void MprisMediaSession::setLoopStatus(const QString& status) {
    if (status == QLatin1String("None")) {
        requestRepeat(PlaybackRepeatMode::off);
    } else if (status == QLatin1String("Playlist")) {
        requestRepeat(PlaybackRepeatMode::all);
    } else if (status == QLatin1String("Track")) {
        requestRepeat(PlaybackRepeatMode::one);
    }
}

void MprisMediaSession::setShuffle(bool enabled) {
    requestShuffle(enabled);
}

void MprisMediaSession::seekBy(qlonglong offset) {
    const auto& item = mediaItem();
    if (!item) {
        return;
    }
    // For example, at position 10 s an offset of -15000000 gives -5 s, which is clamped to 0, and
    // Seeked(0) is emitted.
    const std::chrono::microseconds target = position() + std::chrono::microseconds(offset);
    // Past the end means the next track, as MPRIS asks.
    if (item->duration && target > *item->duration) {
        requestNext();
        return;
    }
    const auto clamped = std::max(target, std::chrono::microseconds::zero());
    requestSeek(clamped);
    emit m_player->Seeked(clamped.count());
}

void MprisMediaSession::setPosition(const QString& trackPath, qlonglong positionMicros) {
    const auto& item = mediaItem();
    // A request for a track that is no longer current is stale and ignored.
    if (!item || trackPath != currentTrackPath() || positionMicros < 0) {
        return;
    }
    const std::chrono::microseconds target(positionMicros);
    // Unlike seekBy, a target past the end here is dropped rather than skipping to the next track.
    if (item->duration && target > *item->duration) {
        return;
    }
    requestSeek(target);
    // Seeked reports the requested position, not a position read back from playback.
    emit m_player->Seeked(positionMicros);
}

void MprisMediaSession::mediaItemChanged() {
    // A new or cleared item can also change the status, e.g. to Stopped when the item goes away,
    // so both are sent.
    announce(
        {{QStringLiteral("Metadata"), metadata()}, {QStringLiteral("PlaybackStatus"), playbackStatus()}});
}

void MprisMediaSession::playbackStateChanged() {
    announce({{QStringLiteral("PlaybackStatus"), playbackStatus()},
              {QStringLiteral("LoopStatus"), loopStatus()},
              {QStringLiteral("Shuffle"), shuffleEnabled()}});
}

// The volume goes out under the Player interface like the other properties.
void MprisMediaSession::volumeChanged() {
    announce({{QStringLiteral("Volume"), volumeLevel()}});
}

// Sends PropertiesChanged for the values that really changed since the last time.
void MprisMediaSession::announce(const QVariantMap& values) {
    // Before start() nothing is sent and nothing is cached, so start() seeds m_published from
    // fresh values.
    if (!m_registered) {
        return;
    }
    QVariantMap changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A key absent from m_published gives an invalid QVariant, which never equals a real
        // value, so it counts as changed.
        if (m_published.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
            m_published.insert(it.key(), it.value());
        }
    }
    // A call in which no value differs sends no signal.
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The signal's arguments are the interface, the changed map and an empty list of invalidated
    // properties.
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

#include "MprisMediaSession.moc"
