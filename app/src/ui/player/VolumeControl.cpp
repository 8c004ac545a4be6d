/*
 * Binds a mute button, a 0–100 slider and a percent label to the volume and muted flag held by the
 * preferences. User actions only write to the preferences. Every change, made here or elsewhere,
 * returns through the preferences' changed signal to refresh, the one place that sets the slider,
 * label, icon and tooltip. The slider is set with its signals blocked, so showing a value never
 * writes it back.
 */
#include "VolumeControl.h"

#include "state/AppState.h"
#include "state/PreferencesService.h"
#include "ui/player/Transports.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

VolumeControl::VolumeControl(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_mute(transportButton(22, QStringLiteral("Mute"), this)),
      m_slider(new QSlider(Qt::Horizontal, this)), m_level(new QLabel(this)) {
    setObjectName(QStringLiteral("volumeControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);
    m_mute->setObjectName(QStringLiteral("muteButton"));
    m_slider->setObjectName(QStringLiteral("volumeSlider"));
    m_slider->setAccessibleName(QStringLiteral("Volume"));
    m_slider->setRange(0, 100);
    m_slider->setSingleStep(5);
    m_slider->setPageStep(10);
    m_slider->setMinimumWidth(160);
    m_slider->setMaximumWidth(240);
    m_level->setObjectName(QStringLiteral("volumeLevel"));
    // Sized for the widest percentage, so the slider does not shift as the text goes from "5%" to
    // "100%".
    m_level->setMinimumWidth(m_level->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    setThemeRole(m_level, ThemeRole::muted);
    row->addStretch(1);
    row->addWidget(m_mute);
    row->addWidget(m_slider, 1);
    row->addWidget(m_level);
    row->addStretch(1);

    // Only flips the stored flag; the icon, label and tooltip follow through refresh.
    connect(m_mute, &QToolButton::clicked, this,
            [this] { m_state.preferences().setMuted(!m_state.preferences().muted()); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Unmuting comes before the new volume, so dragging a muted player's slider makes it heard
        // at the level dragged to.
        if (m_state.preferences().muted()) {
            m_state.preferences().setMuted(false);
        }
        m_state.preferences().setVolume(value);
    });
    connect(&state.preferences(), &PreferencesService::changed, this, &VolumeControl::refresh);
    // Shows the stored level and flag before any change arrives.
    refresh();
}

void VolumeControl::refresh() {
    const int level = m_state.preferences().volume();
    // Zero counts as silent for the icon even when not muted, while the label then still reads
    // "0%".
    const bool silent = m_state.preferences().muted() || level == 0;
    {
        // Without the blocker, setValue would run the valueChanged handler, which unmutes a muted
        // player and writes the volume again.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(level);
    }
    m_level->setText(m_state.preferences().muted() ? QStringLiteral("Muted")
                                                   : QStringLiteral("%1%").arg(level));
    // For example, level 30 gives volumeDown and 50 gives volumeUp.
    const IconKind kind = silent       ? IconKind::volumeOff
                          : level < 50 ? IconKind::volumeDown
                                       : IconKind::volumeUp;
    m_mute->setIcon(Icons::icon(kind, AppTheme::onSurface(), 22));
    // Chosen by the flag alone, so at 0% unmuted the button still offers "Mute".
    const QString tip = m_state.preferences().muted() ? QStringLiteral("Unmute") : QStringLiteral("Mute");
    m_mute->setToolTip(tip);
    m_mute->setAccessibleName(tip);
}
