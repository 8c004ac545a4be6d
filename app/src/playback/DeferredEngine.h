#pragma once

#include "playback/PlayerEngine.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A player made when it is first needed, or when warmed up, instead of at start-up.
// Until then it is an idle player with no sources: it keeps what it is told (volume,
// gapless, play or pause) for the real one, and the calls that need a player wait
// for it without blocking. Making it takes two steps: `prepare` on a worker thread
// (the slow part, such as loading libmpv), then `make` on this object's thread.
class DeferredEngine final : public PlayerEngine {
    Q_OBJECT
public:
    // `prepare` returns why there can be no player, empty when there can be one;
    // `make` may also throw with such a reason. Either way, every call that needs
    // the player then throws it.
    using Prepare = std::function<std::string()>;
    using Make = std::function<std::unique_ptr<PlayerEngine>()>;

    DeferredEngine(Prepare prepare, Make make, QObject* parent = nullptr);
    ~DeferredEngine() override;

    // Starts making the player unless that has begun; returns at once.
    void warmUp();
    // The player once made: null before, and for good when it could not be made.
    PlayerEngine* engine() const { return m_engine.get(); }

    QCoro::Task<> setSources(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<bool> replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<> addSource(AudioSource source) override;
    void play() override;
    void pause() override;
    QCoro::Task<> seek(Duration position) override;
    QCoro::Task<> stop() override;
    void setGapless(bool enabled) override;
    void setVolume(int percent, bool muted) override;

    std::optional<int> currentIndex() const override;
    int sourceCount() const override;
    Duration position() const override;
    Duration bufferedPosition() const override;
    std::optional<Duration> duration() const override;
    ProcessingState processingState() const override;
    bool playing() const override;
    double speed() const override;

    bool equalizerEnabled() const override;
    QCoro::Task<> setEqualizerEnabled(bool enabled) override;
    QCoro::Task<EqualizerParameters> equalizerParameters() override;
    QCoro::Task<> setEqualizerBandGain(int band, double gainDb) override;

private:
    class Made;

    // The player, or the reason there is none; only once settled.
    PlayerEngine& made() const;
    void settle(std::string failure);
    void setPlayWanted(bool wanted);
    // Nothing is loaded or waiting to load: there is nothing to stop or keep.
    bool idleWithoutPlayer() const { return !m_engine && m_waiting.empty(); }

    Prepare m_prepare;
    Make m_make;
    bool m_started = false;
    bool m_settled = false;
    std::unique_ptr<PlayerEngine> m_engine;
    std::string m_failure;
    std::vector<std::coroutine_handle<>> m_waiting;

    // Told before the player was made, handed to it when it is.
    bool m_playWanted = false;
    std::optional<bool> m_gapless;
    std::optional<std::pair<int, bool>> m_volume;
};
