#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

// One entry the player can open: a file on this device or a URL with the HTTP
// headers its server wants (a Drive bearer token, for example).
struct AudioSource {
    enum class Kind { File, Url };
    Kind kind = Kind::File;
    QString location;               // file system path or absolute URL
    QMap<QString, QString> headers; // only used for URLs
    // The loudness gain in dB the player applies to this entry alone; none leaves the
    // entry's level as it is.
    std::optional<double> gainDb;

    static AudioSource file(QString path) { return {Kind::File, std::move(path), {}, {}}; }
    static AudioSource url(QString url, QMap<QString, QString> headers = {}) {
        return {Kind::Url, std::move(url), std::move(headers), {}};
    }
    bool operator==(const AudioSource&) const = default;
    // The same file or address, whatever credentials go with it (they are renewed).
    bool sameStream(const AudioSource& other) const {
        return kind == other.kind && location == other.location;
    }
};

enum class ProcessingState { Idle, Loading, Buffering, Ready, Completed };

// What the equalizer effect offers: its gain range and the centre of each band,
// in the order in which bands are addressed.
struct EqualizerParameters {
    double minGainDb = 0.0;
    double maxGainDb = 0.0;
    std::vector<double> bandCentresHz;
};

// The audio player the handler drives. Sources form a list; the player advances
// through it by itself, without a gap between entries, and reports completion after
// the last one. Indices are positions in the loaded list. All calls come from the
// owner's thread and never block on the player.
class PlayerEngine : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    explicit PlayerEngine(QObject* parent = nullptr) : QObject(parent) {}
    ~PlayerEngine() override = default;

    // Replaces the loaded list and opens entry startIndex; finishes when that entry
    // is open (its duration known), throws when it cannot be opened. A later load
    // interrupts an earlier one, which then throws.
    virtual QCoro::Task<> setSources(std::vector<AudioSource> sources, int startIndex) = 0;
    // Replaces the loaded list without interrupting the entry that plays now, when
    // sources[startIndex] is that entry's stream (sameStream): the entry keeps playing and its
    // position, and the others are arranged around it. Returns false, changing
    // nothing, when the entry that plays now is a different one (or none).
    virtual QCoro::Task<bool> replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) = 0;
    // Appends one entry behind the loaded list.
    virtual QCoro::Task<> addSource(AudioSource source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual QCoro::Task<> seek(Duration position) = 0;
    // Unloads everything; the player goes idle.
    virtual QCoro::Task<> stop() = 0;
    // On: one loaded entry flows into the next without a gap. Off: the output is
    // drained and reopened between entries.
    virtual void setGapless(bool enabled) = 0;
    // The output level in percent (0..100, on the player's loudness curve) and
    // whether the output is silenced; both hold across loads.
    virtual void setVolume(int percent, bool muted) = 0;

    virtual std::optional<int> currentIndex() const = 0;
    virtual int sourceCount() const = 0;
    virtual Duration position() const = 0;
    virtual Duration bufferedPosition() const = 0;
    virtual std::optional<Duration> duration() const = 0;
    virtual ProcessingState processingState() const = 0;
    virtual bool playing() const = 0;
    virtual double speed() const = 0;

    // The equalizer effect in the player's audio chain.
    virtual bool equalizerEnabled() const = 0;
    virtual QCoro::Task<> setEqualizerEnabled(bool enabled) = 0;
    virtual QCoro::Task<EqualizerParameters> equalizerParameters() = 0;
    virtual QCoro::Task<> setEqualizerBandGain(int band, double gainDb) = 0;

signals:
    void currentIndexChanged(std::optional<int> index);
    void playingChanged(bool playing);
    void processingStateChanged(ProcessingState state);
    void durationChanged(std::optional<std::chrono::microseconds> duration);
    // Position reports are throttled; they exist for the media session's clock.
    void positionChanged(std::chrono::microseconds position);
    void errorOccurred(const QString& message);
    // Any change of the values above; the handler republishes its state on it.
    void playbackEvent();
};
