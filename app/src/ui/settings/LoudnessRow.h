#pragma once

#include "ui/widgets/Sheet.h"

class AppState;
class QSlider;
struct LoudnessSettings;

// The settings entry "Even loudness": its line says how tracks are levelled, and a tap
// moves to the next mode (Off, Track, Album, Auto).
class LoudnessRow : public SheetRow {
    Q_OBJECT
public:
    explicit LoudnessRow(AppState& state, QWidget* parent = nullptr);

    // "Auto · pre-amp +2 dB · untagged −6 dB", or "Off".
    static QString summary(const LoudnessSettings& settings);

private:
    void refresh();

    AppState& m_state;
};

// A gain of levelling in whole decibels as a slider with its value: the pre-amp (-6 to
// +12) or the gain of tracks with no loudness data (-24 to 0).
class LoudnessGainSlider : public QWidget {
    Q_OBJECT
public:
    enum class Kind { preamp, untagged };
    LoudnessGainSlider(AppState& state, Kind kind, QWidget* parent = nullptr);
    QSlider* slider() const { return m_slider; }

private:
    double current() const;

    AppState& m_state;
    Kind m_kind;
    QSlider* m_slider;
};
