/*
 * Declares the scripted engine as four groups: the PlayerEngine overrides, the script methods a
 * test calls to make things happen, public record fields that the engine fills, and public knobs
 * that a test sets before acting. Record and knob fields are plain public data that tests read and
 * write directly. The private fields hold the playback state that the overrides report.
 */
#pragma once

#include "playback/PlayerEngine.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A player whose behaviour the test scripts: it records every call and moves only
// when told (advance, complete, fail).
class ScriptedEngine final : public PlayerEngine {
    Q_OBJECT
public:
    QCoro::Task<> setSources(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<bool> replaceAroundCurrent(std::vector<AudioSource> sources, int startIndex) override;
    QCoro::Task<> addSource(AudioSource source) override;
    void play() override;
    void pause() override;
    QCoro::Task<> seek(Duration position) override;
    QCoro::Task<> stop() override;
    // setGapless and setVolume only store their arguments in the record fields gapless, volume and
    // muted.
    void setGapless(bool enabled) override { gapless = enabled; }
    void setVolume(int percent, bool mute) override {
        volume = percent;
        muted = mute;
    }

    std::optional<int> currentIndex() const override { return m_index; }
    int sourceCount() const override { return static_cast<int>(sources.size()); }
    Duration position() const override { return m_position; }
    // The buffered position simply mirrors the playback position, and speed is fixed at 1.0.
    Duration bufferedPosition() const override { return m_position; }
    std::optional<Duration> duration() const override { return m_duration; }
    ProcessingState processingState() const override { return m_state; }
    bool playing() const override { return m_playing; }
    double speed() const override { return 1.0; }

    bool equalizerEnabled() const override { return m_eqEnabled; }
    QCoro::Task<> setEqualizerEnabled(bool enabled) override;
    QCoro::Task<EqualizerParameters> equalizerParameters() override;
    QCoro::Task<> setEqualizerBandGain(int band, double gainDb) override;

    // Script.
    void advanceTo(int index); // the player moved on by itself
    // Moves the position without recording a seek or emitting any signal, unlike seek().
    void setPosition(Duration position) { m_position = position; }
    void reportDuration(Duration duration);
    void complete(); // the last loaded source ended
    void raiseError(const QString& message);

    // Record.
    std::vector<AudioSource> sources;
    // setSources records every call, including ones that later fail or are interrupted.
    // replaceAroundCurrent records only its successful calls, with keptCurrent true.
    struct Load {
        std::vector<AudioSource> sources;
        int startIndex;
        bool keptCurrent = false;
    };
    std::vector<Load> loads;
    std::vector<Duration> seeks;
    int stops = 0;
    bool gapless = true;
    int volume = 100;
    bool muted = false;

    // Knobs.
    std::function<std::optional<QString>(const std::vector<AudioSource>&)> loadFailure;
    // A positive delay makes setSources wait before applying, leaving room for a newer load to
    // interrupt it.
    std::chrono::milliseconds loadDelay{0};
    // When false, replaceAroundCurrent always returns false.
    bool canKeepCurrent = true;
    // Returned by value from equalizerParameters; setEqualizerBandGain never changes it.
    EqualizerParameters eqParameters{-15, 15, {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}};
    std::chrono::milliseconds eqParametersDelay{0};
    // Each setEqualizerBandGain call as a band and gain pair, in call order.
    std::vector<std::pair<int, double>> bandGains;

    QStringList loadedLocations() const;

private:
    void setState(ProcessingState state);

    // Empty before any non-empty load and after stop.
    std::optional<int> m_index;
    bool m_playing = false;
    Duration m_position{0};
    std::optional<Duration> m_duration;
    ProcessingState m_state = ProcessingState::Idle;
    bool m_eqEnabled = false;
};
