/*
 * Builds the equalizer settings page and keeps its controls in step with the preferences: the
 * on/off switch, a checkable chip per preset, and a slider per band with its gain label. The page
 * edits a local array of band gains. Slider moves update that array and restart a single-shot
 * timer, and either the timer firing or the slider's release hands the whole array to the
 * preferences. Choosing a preset overwrites the array, cancels any waiting change and saves the
 * preset name. Preference changes call refresh, which updates the switch, the chip checks and the
 * status line but not the band values.
 */
#include "EqualizerPage.h"

#include "core/Guard.h"
#include "playback/Equalizer.h"
#include "state/AppState.h"
#include "state/PreferencesService.h"
#include "ui/library/GroupIndexList.h"
#include "ui/settings/LoudnessRow.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/GainSlider.h"
#include "ui/widgets/ToggleSwitch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The switch's row: a click on its texts toggles the switch, as on the switch itself.
class SwitchRow : public QFrame {
public:
    SwitchRow(ToggleSwitch* toggle, QWidget* parent) : QFrame(parent), m_toggle(toggle) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acting only on a release inside the row lets a press dragged off the row cancel, as with a
    // button.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_toggle->click();
        }
    }

private:
    ToggleSwitch* m_toggle;
};

} // namespace

EqualizerPage::EqualizerPage(AppState& state, QWidget* parent)
    : Route(parent), m_state(state), m_switch(new ToggleSwitch), m_status(new QLabel) {
    setObjectName(QStringLiteral("equalizerPage"));
    setFocusPolicy(Qt::StrongFocus);
    // The page works on its own copy of the bands from the moment it opens.
    std::copy(state.preferences().eqBands().begin(), state.preferences().eqBands().end(), m_bands.begin());
    // Each slider move restarts this one-shot timer, so the bands are handed over only once moves
    // pause for the debounce interval.
    m_timer.setSingleShot(true);
    m_timer.setInterval(debounce);
    connect(&m_timer, &QTimer::timeout, this, &EqualizerPage::applyBands);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeRouteTitleBar(this, QStringLiteral("Equalizer")));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 24);
    column->setSpacing(16);

    // On and off.
    auto* switchRow = new SwitchRow(m_switch, content);
    switchRow->setObjectName(QStringLiteral("equalizerSwitchRow"));
    setThemeRole(switchRow, ThemeRole::card);
    auto* switchLayout = new QHBoxLayout(switchRow);
    switchLayout->setContentsMargins(16, 12, 16, 12);
    switchLayout->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* switchTitle = new QLabel(QStringLiteral("Enable equalizer"), switchRow);
    switchTitle->setFont(AppTheme::font(16));
    auto* note = new QLabel(QStringLiteral("Applied to audio playback by this program"), switchRow);
    note->setObjectName(QStringLiteral("equalizerNote"));
    note->setWordWrap(true);
    note->setFont(AppTheme::font(12));
    setThemeRole(note, ThemeRole::muted);
    texts->addWidget(switchTitle);
    texts->addWidget(note);
    switchLayout->addLayout(texts, 1);
    // The switch is created in the initializer list without a parent, so it is reparented here
    // into its row.
    m_switch->setParent(switchRow);
    m_switch->setObjectName(QStringLiteral("equalizerSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Enable equalizer"));
    m_switch->setToolTip(QStringLiteral("Enable equalizer"));
    switchLayout->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(switchRow);
    // Levelling works beside the equalizer: its line and its pre-amp.
    auto* loudness = new QFrame(content);
    loudness->setObjectName(QStringLiteral("loudnessCard"));
    setThemeRole(loudness, ThemeRole::card);
    auto* loudnessColumn = new QVBoxLayout(loudness);
    loudnessColumn->setContentsMargins(0, 4, 0, 4);
    loudnessColumn->addWidget(new LoudnessRow(state, loudness));
    loudnessColumn->addWidget(new LoudnessGainSlider(state, LoudnessGainSlider::Kind::preamp, loudness));
    loudnessColumn->addWidget(new LoudnessGainSlider(state, LoudnessGainSlider::Kind::untagged, loudness));
    column->addWidget(loudness);
    // A click only stores the new on/off state; what the switch shows is set by refresh, which
    // runs on the preferences' changed signal.
    connect(m_switch, &ToggleSwitch::clicked, this, [this](bool on) {
        startDetached(m_state.preferences().setEqEnabled(on), QStringLiteral("EqualizerPage"));
    });

    // The presets, in the table's order.
    auto* chips = new QWidget(content);
    chips->setObjectName(QStringLiteral("presetChips"));
    auto* flow = new FlowLayout(chips, 10);
    // m_chips follows the order of Equalizer::presets(); refresh matches chips to the saved preset
    // by their text.
    for (const Equalizer::Preset& preset : Equalizer::presets()) {
        auto* chip = new QPushButton(preset.name, chips);
        chip->setObjectName(QStringLiteral("presetChip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        setThemeRole(chip, ThemeRole::chip);
        flow->addWidget(chip);
        m_chips.push_back(chip);
        connect(chip, &QPushButton::clicked, this, [this, name = preset.name] { choosePreset(name); });
    }
    column->addWidget(chips);

    // One slider per band: the gain above it, the band's frequency below.
    auto* bandsCard = new QFrame(content);
    bandsCard->setObjectName(QStringLiteral("bandsCard"));
    setThemeRole(bandsCard, ThemeRole::card);
    auto* bandsRow = new QHBoxLayout(bandsCard);
    bandsRow->setContentsMargins(8, 12, 8, 12);
    bandsRow->setSpacing(2);
    for (int band = 0; band < bandCount; ++band) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(4);
        auto* gain = new QLabel(bandsCard);
        gain->setObjectName(QStringLiteral("gainLabel"));
        gain->setAlignment(Qt::AlignCenter);
        gain->setFont(AppTheme::font(11, QFont::DemiBold));
        // The columns share the width; a label never widens its column.
        gain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Slider index equals band index; m_sliders and m_gainLabels are filled in step, so the
        // same index reaches both.
        auto* slider = new GainSlider(bandsCard);
        slider->setObjectName(QStringLiteral("bandSlider"));
        slider->setFixedHeight(sliderRowHeight);
        slider->setAccessibleName(bandLabel(band) + QStringLiteral(" Hz"));
        slider->setToolTip(bandLabel(band) + QStringLiteral(" Hz"));
        auto* label = new QLabel(bandLabel(band), bandsCard);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(AppTheme::font(12));
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setThemeRole(label, ThemeRole::muted);
        cell->addWidget(gain);
        cell->addWidget(slider, 0, Qt::AlignHCenter);
        cell->addWidget(label);
        bandsRow->addLayout(cell, 1);
        m_sliders.push_back(slider);
        m_gainLabels.push_back(gain);
        connect(slider, &GainSlider::valueChanged, this,
                [this, band](int value) { onSliderValue(band, value); });
        // The release flushes a waiting change at once instead of waiting for the timer.
        connect(slider, &GainSlider::sliderReleased, this, &EqualizerPage::onSliderReleased);
    }
    column->addWidget(bandsCard);

    m_status->setParent(content);
    m_status->setObjectName(QStringLiteral("equalizerStatus"));
    m_status->setWordWrap(true);
    setThemeRole(m_status, ThemeRole::muted);
    column->addWidget(m_status);
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Shows the copied bands before the preferences connection exists, so the sliders start at the
    // saved values; the bands are not re-read on later preference changes.
    showBands();
    connect(&state.preferences(), &PreferencesService::changed, this, &EqualizerPage::refresh);
    refresh();
}

QString EqualizerPage::gainText(double gain) {
    // Whole decibels without a decimal, so ten values fit side by side in a narrow window.
    const double rounded = std::round(gain * 10.0) / 10.0;
    const bool whole = std::abs(rounded - std::round(rounded)) < 1e-9;
    QString text = QString::number(rounded, 'f', whole ? 0 : 1);
    // A small negative gain such as -0.03 rounds to negative zero, which formats as "-0"; the sign
    // is stripped so it reads "0", and the test holds because -0.0 == 0.0.
    if (text.startsWith(QLatin1Char('-')) && rounded == 0.0) {
        text.remove(0, 1);
    }
    // Only values above zero get a plus sign, so zero shows bare.
    return rounded > 0 ? QStringLiteral("+") + text : text;
}

QString EqualizerPage::bandLabel(int band) {
    static const std::array<const char*, bandCount> labels{"32", "64", "125", "250", "500",
                                                           "1k", "2k", "4k",  "8k",  "16k"};
    // at() throws std::out_of_range for a band outside 0 to 9 rather than reading past the table.
    return QString::fromLatin1(labels.at(static_cast<size_t>(band)));
}

// Re-reads the switch, the preset chips and the status line from the preferences; it leaves the
// sliders alone, since they show the page's own copy.
void EqualizerPage::refresh() {
    m_switch->showValue(m_state.preferences().eqEnabled());
    for (QPushButton* chip : m_chips) {
        chip->setChecked(chip->text() == m_state.preferences().eqPreset());
    }
    m_status->setText(m_state.preferences().eqEnabled()
                          ? QStringLiteral("Preset: ") + m_state.preferences().eqPreset() +
                                QStringLiteral(" · applied to current audio")
                          : QStringLiteral("Equalizer off"));
}

void EqualizerPage::showBands() {
    // While the flag is up, onSliderValue ignores any valueChanged emitted as sliders are set
    // here, so showing bands neither marks them changed nor starts the timer.
    m_showingBands = true;
    for (int band = 0; band < bandCount; ++band) {
        m_sliders[static_cast<size_t>(band)]->setGainDb(m_bands[static_cast<size_t>(band)]);
        m_gainLabels[static_cast<size_t>(band)]->setText(gainText(m_bands[static_cast<size_t>(band)]));
    }
    m_showingBands = false;
}

void EqualizerPage::choosePreset(const QString& name) {
    // An unknown preset name leaves the current bands as they are, yet the name is still saved
    // below.
    if (const std::optional<std::array<double, Equalizer::kBandCount>> gains = Equalizer::presetGains(name)) {
        std::copy(gains->begin(), gains->end(), m_bands.begin());
    }
    // The preset replaces any slider change still waiting for its pause.
    m_timer.stop();
    m_changed = false;
    showBands();
    // Only the preset name is stored here; the bands copied from it are not handed over through
    // setEqBands.
    startDetached(m_state.preferences().setEqPreset(name), QStringLiteral("EqualizerPage"));
    refresh(); // a click on the chosen chip must not leave it unchecked
}

// Slider values are tenths of a decibel: 15 becomes 1.5 dB, -30 becomes -3.0 dB.
void EqualizerPage::onSliderValue(int band, int value) {
    if (m_showingBands) {
        return;
    }
    m_bands[static_cast<size_t>(band)] = value / 10.0;
    m_gainLabels[static_cast<size_t>(band)]->setText(gainText(m_bands[static_cast<size_t>(band)]));
    m_changed = true;
    // start() on an active timer restarts it, so a steady drag keeps postponing the hand-over
    // until the debounce interval passes without a move.
    m_timer.start();
}

void EqualizerPage::onSliderReleased() {
    // Letting go is the end of the gesture: no reason to wait for a pause.
    if (m_changed) {
        applyBands();
    }
}

void EqualizerPage::applyBands() {
    // Stopping the timer here avoids a second hand-over when this runs on release while the pause
    // timer is still active.
    m_timer.stop();
    m_changed = false;
    // The bands go over as a fresh vector, so later edits to m_bands do not touch it.
    std::vector<double> bands(m_bands.begin(), m_bands.end());
    startDetached(m_state.preferences().setEqBands(std::move(bands)), QStringLiteral("EqualizerPage"));
}

// Clears the waiting state only; the sliders' last values stay unsaved unless a release or a pause
// already handed them over.
void EqualizerPage::onPopped() {
    m_timer.stop();
    m_changed = false;
}
