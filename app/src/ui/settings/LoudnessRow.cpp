/*
 * Provides the levelling controls: a row whose subtitle summarises the loudness settings and whose
 * click steps the mode, and a slider for either the pre-amp or the untagged gain. Both write
 * straight to the loudness service and redraw only from its changed signal, so what they show
 * comes from the service rather than from the click.
 */
#include "LoudnessRow.h"

#include "state/AppState.h"
#include "state/LoudnessService.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <cmath>

namespace {

QString modeLabel(LoudnessMode mode) {
    switch (mode) {
    case LoudnessMode::Off:
        return QStringLiteral("Off");
    case LoudnessMode::Track:
        return QStringLiteral("Track");
    case LoudnessMode::Album:
        return QStringLiteral("Album");
    case LoudnessMode::Auto:
        return QStringLiteral("Auto");
    }
    // Reached only for a value outside the four enumerators; it then reads as Off.
    return QStringLiteral("Off");
}

QString decibels(double db) {
    // Three significant digits, with a plus only above zero: 2.5 gives "+2.5 dB", 12 gives "+12
    // dB", -6 gives "-6 dB", 0 gives "0 dB".
    const QString number = QString::number(db, 'g', 3);
    return (db > 0 ? QStringLiteral("+") : QString()) + number + QStringLiteral(" dB");
}

// After Auto it wraps to Off; a value outside the enum also leads to Off.
LoudnessMode nextMode(LoudnessMode mode) {
    switch (mode) {
    case LoudnessMode::Off:
        return LoudnessMode::Track;
    case LoudnessMode::Track:
        return LoudnessMode::Album;
    case LoudnessMode::Album:
        return LoudnessMode::Auto;
    case LoudnessMode::Auto:
        return LoudnessMode::Off;
    }
    return LoudnessMode::Off;
}

} // namespace

LoudnessRow::LoudnessRow(AppState& state, QWidget* parent)
    : SheetRow(IconKind::equalizer, QStringLiteral("Even loudness"), QString(), parent), m_state(state) {
    setObjectName(QStringLiteral("loudnessRow"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        LoudnessService& service = m_state.loudness();
        service.setMode(nextMode(service.settings().mode));
    });
    connect(&m_state.loudness(), &LoudnessService::changed, this, &LoudnessRow::refresh);
    refresh();
}

QString LoudnessRow::summary(const LoudnessSettings& s) {
    if (s.mode == LoudnessMode::Off) {
        return QStringLiteral("Off");
    }
    return modeLabel(s.mode) + QStringLiteral(" · pre-amp ") + decibels(s.preampDb) +
           QStringLiteral(" · untagged ") + decibels(s.untaggedGainDb);
}

void LoudnessRow::refresh() {
    setSubtitle(summary(m_state.loudness().settings()));
}

LoudnessGainSlider::LoudnessGainSlider(AppState& state, Kind kind, QWidget* parent)
    : QWidget(parent), m_state(state), m_kind(kind), m_slider(new QSlider(Qt::Horizontal, this)) {
    const bool preamp = kind == Kind::preamp;
    setObjectName(preamp ? QStringLiteral("loudnessPreamp") : QStringLiteral("loudnessUntagged"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    const QString name =
        preamp ? QStringLiteral("Levelling pre-amp") : QStringLiteral("Tracks without loudness data");
    auto* title = new QLabel(name, this);
    title->setFont(AppTheme::font(14));
    auto* value = new QLabel(this);
    value->setMinimumWidth(56);
    // The bounds are truncated to whole decibels, so the slider covers only integer gains.
    m_slider->setRange(
        static_cast<int>(preamp ? LoudnessSettings::kMinPreampDb : LoudnessSettings::kMinUntaggedDb),
        static_cast<int>(preamp ? LoudnessSettings::kMaxPreampDb : LoudnessSettings::kMaxUntaggedDb));
    m_slider->setAccessibleName(name);
    row->addWidget(title);
    row->addWidget(m_slider, 1);
    row->addWidget(value);
    const auto show = [this, value] {
        const double db = current();
        // Blocking the slider's signals keeps this sync from writing the rounded value back to the
        // service.
        const QSignalBlocker quiet(m_slider);
        // lround rounds halves away from zero, so a stored 2.5 puts the slider at 3 while the
        // label still reads "+2.5 dB".
        m_slider->setValue(static_cast<int>(std::lround(db)));
        value->setText(decibels(db));
    };
    // Every step of a drag writes to the service at once, with no debounce.
    connect(m_slider, &QSlider::valueChanged, this, [this](int db) {
        if (m_kind == Kind::preamp) {
            m_state.loudness().setPreampDb(static_cast<double>(db));
        } else {
            m_state.loudness().setUntaggedGainDb(static_cast<double>(db));
        }
    });
    connect(&m_state.loudness(), &LoudnessService::changed, this, show);
    show();
}

double LoudnessGainSlider::current() const {
    const LoudnessSettings& settings = m_state.loudness().settings();
    return m_kind == Kind::preamp ? settings.preampDb : settings.untaggedGainDb;
}
