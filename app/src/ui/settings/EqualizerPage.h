#pragma once

#include "ui/shell/Navigator.h"

#include <QTimer>

#include <array>
#include <chrono>
#include <vector>

class AppState;
class GainSlider;
class QLabel;
class QPushButton;
class ToggleSwitch;

// The ten-band equalizer: on and off, the presets, and a slider per band. The page
// keeps its own copy of the bands while the user drags; a drag hands them to the state
// when the slider is let go (so the change is heard at once) and, during a long drag,
// at every pause of 80 ms. Closing the page drops a change still waiting for its pause.
class EqualizerPage : public Route {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{80};
    static constexpr int bandCount = 10;
    static constexpr int sliderRowHeight = 220;

    explicit EqualizerPage(AppState& state, QWidget* parent = nullptr);

    void onPopped() override;

    const std::array<double, bandCount>& bands() const { return m_bands; }
    // A change of the bands waits for its pause.
    bool applyPending() const { return m_timer.isActive(); }

    ToggleSwitch* enableSwitch() const { return m_switch; }
    const std::vector<QPushButton*>& presetChips() const { return m_chips; }
    GainSlider* slider(int band) const { return m_sliders.at(static_cast<size_t>(band)); }
    QLabel* gainLabel(int band) const { return m_gainLabels.at(static_cast<size_t>(band)); }
    QLabel* statusLine() const { return m_status; }

    // "+4", "0", "-1.5".
    static QString gainText(double gain);
    // The band labels: "32" … "1k" … "16k".
    static QString bandLabel(int band);

private:
    void refresh();
    void choosePreset(const QString& name);
    void showBands();
    void onSliderValue(int band, int value);
    void onSliderReleased();
    // Hands the page's bands to the state now.
    void applyBands();

    AppState& m_state;
    std::array<double, bandCount> m_bands{};
    // The bands changed since they were last handed over.
    bool m_changed = false;
    bool m_showingBands = false;
    QTimer m_timer;
    ToggleSwitch* m_switch;
    std::vector<QPushButton*> m_chips;
    std::vector<GainSlider*> m_sliders;
    std::vector<QLabel*> m_gainLabels;
    QLabel* m_status;
};
