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

// The pre-amp of levelling, in whole decibels from -6 to +12, as a slider with its value.
class LoudnessPreampSlider : public QWidget {
    Q_OBJECT
public:
    explicit LoudnessPreampSlider(AppState& state, QWidget* parent = nullptr);
    QSlider* slider() const { return m_slider; }

private:
    AppState& m_state;
    QSlider* m_slider;
};
