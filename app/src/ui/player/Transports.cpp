/*
 * Builds the two player control bars and keeps them in step with their sources. AudioTransport
 * drives the PlaybackService and redraws everything in refresh, which runs on the service's state,
 * item and queue signals and on a 250 ms timer. While the seek bar is dragged, the drag value
 * replaces the player position on screen, and the seek is sent only on release. VideoTransport
 * drives a VideoPort, seeks on every drag step, routes previous/next through the PlaybackService,
 * and redraws from the port's signals and from the fullscreen, cue and subtitle flags given
 * through setState.
 */
#include "Transports.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/VideoPort.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/BufferedSeekBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The tooltip text doubles as the accessible name so screen readers announce the same label; icons
// are set by the callers.
QToolButton* transportButton(int iconSize, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

AudioTransport::AudioTransport(AppState& state, PlaybackService& playback, QWidget* parent)
    : QWidget(parent), m_state(state), m_playback(playback), m_seek(new BufferedSeekBar(this)),
      m_position(new QLabel(this)), m_duration(new QLabel(this)),
      m_shuffle(transportButton(26, QStringLiteral("Shuffle"), this)),
      m_previous(transportButton(34, QStringLiteral("Previous"), this)),
      m_play(transportButton(44, QStringLiteral("Play"), this)),
      m_next(transportButton(34, QStringLiteral("Next"), this)),
      m_repeat(transportButton(26, QStringLiteral("Repeat"), this)), m_queue(new QPushButton(this)),
      m_lyrics(new QPushButton(QStringLiteral("Lyrics"), this)),
      m_cast(new QPushButton(QStringLiteral("Cast"), this)) {
    setObjectName(QStringLiteral("audioTransport"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(0);
    column->addWidget(m_seek);
    auto* times = new QHBoxLayout;
    // The time labels are indented by the seek bar's own inset on both sides, so they keep the
    // same side margins as the bar.
    times->setContentsMargins(BufferedSeekBar::inset, 0, BufferedSeekBar::inset, 0);
    for (QLabel* l : {m_position, m_duration}) {
        l->setFont(AppTheme::font(12));
        setThemeRole(l, ThemeRole::muted);
    }
    m_position->setObjectName(QStringLiteral("positionLabel"));
    m_duration->setObjectName(QStringLiteral("durationLabel"));
    times->addWidget(m_position);
    times->addStretch();
    times->addWidget(m_duration);
    column->addLayout(times);

    auto* controls = new QHBoxLayout;
    controls->addStretch();
    for (QToolButton* b : {m_shuffle, m_previous, m_play, m_next, m_repeat}) {
        controls->addWidget(b);
        controls->addSpacing(6);
    }
    // Play is fixed at 64×64, larger than the other buttons around it.
    m_play->setFixedSize(64, 64);
    controls->addStretch();
    column->addLayout(controls);
    // Previous and next keep one colour in every state, so their icons are set once here; play,
    // shuffle and repeat change with the state and get their icons in refresh.
    m_previous->setIcon(Icons::icon(IconKind::skipPrevious, AppTheme::onSurface(), 34));
    m_next->setIcon(Icons::icon(IconKind::skipNext, AppTheme::onSurface(), 34));

    auto* second = new QHBoxLayout;
    second->addStretch();
    setThemeRole(m_queue, ThemeRole::text);
    m_queue->setIcon(Icons::icon(IconKind::queue, AppTheme::accent(), 20));
    m_queue->setObjectName(QStringLiteral("queueButton"));
    second->addWidget(m_queue);
    m_lyrics->setIcon(Icons::icon(IconKind::lyrics, AppTheme::accent(), 20));
    m_lyrics->setObjectName(QStringLiteral("lyricsButton"));
    m_cast->setIcon(Icons::icon(IconKind::cast, AppTheme::accent(), 20));
    m_cast->setObjectName(QStringLiteral("castButton"));
    // Lyrics and Cast start disabled until setHasTrack(true).
    for (QPushButton* b : {m_lyrics, m_cast}) {
        setThemeRole(b, ThemeRole::text);
        b->setEnabled(false);
        second->addWidget(b);
    }
    second->addStretch();
    column->addLayout(second);

    // While dragging, the drag value is kept so that refresh shows it instead of the player
    // position; otherwise the next timer tick would pull the thumb back.
    connect(m_seek, &BufferedSeekBar::changed, this, [this](qint64 value) {
        m_dragValue = value;
        refresh();
    });
    // On release the millisecond value is sent as microseconds, e.g. 90500 ms becomes 90500000 µs.
    // The drag value is cleared even when playback is unavailable, so refresh goes back to the
    // player's position.
    connect(m_seek, &BufferedSeekBar::changeEnd, this, [this](qint64 value) {
        if (m_playback.available()) {
            startDetached(m_playback.seek(duration_cast<std::chrono::microseconds>(milliseconds(value))),
                          QStringLiteral("AudioTransport"));
        }
        m_dragValue.reset();
        refresh();
    });
    // refresh runs right after the change because the shuffle icon's colour comes from
    // shuffleEnabled.
    connect(m_shuffle, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            m_playback.setShuffle(!m_playback.shuffleEnabled());
            refresh();
        }
    });
    connect(m_repeat, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            m_playback.cycleRepeat();
            refresh();
        }
    });
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            startDetached(m_playback.skipToPrevious(), QStringLiteral("AudioTransport"));
        }
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            startDetached(m_playback.skipToNext(), QStringLiteral("AudioTransport"));
        }
    });
    // Pause or play is chosen from the playing flag at the moment of the click.
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (!m_playback.available()) {
            return;
        }
        if (m_playback.playbackState().playing) {
            startDetached(m_playback.pause(), QStringLiteral("AudioTransport"));
        } else {
            startDetached(m_playback.play(), QStringLiteral("AudioTransport"));
        }
    });
    connect(m_queue, &QPushButton::clicked, this, &AudioTransport::queueRequested);
    connect(m_lyrics, &QPushButton::clicked, this, &AudioTransport::lyricsRequested);
    connect(m_cast, &QPushButton::clicked, this, &AudioTransport::castRequested);
    // Without an available service only the timer drives refresh.
    if (m_playback.available()) {
        connect(&m_playback, &PlaybackService::stateChanged, this, &AudioTransport::refresh);
        connect(&m_playback, &PlaybackService::itemChanged, this, &AudioTransport::refresh);
        connect(&m_playback, &PlaybackService::queueChanged, this, &AudioTransport::refresh);
    }
    // The position moves between the player's reports.
    m_clock.setInterval(250);
    connect(&m_clock, &QTimer::timeout, this, &AudioTransport::refresh);
    // The timer is started here and never stopped in this class.
    m_clock.start();
    // The first refresh fills the labels and icons before any signal or tick arrives.
    refresh();
}

void AudioTransport::refresh() {
    milliseconds duration{0};
    const PlaybackState& playback = m_playback.playbackState();
    // The media item's own duration wins over the player's; with neither, the duration stays 0.
    if (m_playback.mediaItem() && m_playback.mediaItem()->duration) {
        duration = *m_playback.mediaItem()->duration;
    } else if (const auto d = m_playback.duration()) {
        duration = duration_cast<milliseconds>(*d);
    }
    const milliseconds position = duration_cast<milliseconds>(m_playback.position());
    const milliseconds buffered = duration_cast<milliseconds>(playback.bufferedPosition);
    // The maximum is at least 1 so the bar always has a range. For example, with duration 180000
    // ms, position 200000 and buffered 190000, both are clamped to 180000; with duration 0 the
    // maximum is 1 and the bar is disabled.
    const qint64 maximum = duration.count() > 0 ? duration.count() : 1;
    // A drag value is shown as it is, without clamping.
    const qint64 value = m_dragValue ? *m_dragValue : std::clamp<qint64>(position.count(), 0, maximum);
    m_seek->setValues(value, std::clamp<qint64>(buffered.count(), 0, maximum), maximum);
    m_seek->setEnabled(duration.count() > 0);
    m_position->setText(PlayerControls::_fmt(milliseconds(value)));
    m_duration->setText(PlayerControls::_fmt(duration));

    const bool shuffle = m_playback.shuffleEnabled();
    m_shuffle->setIcon(Icons::icon(IconKind::shuffle, shuffle ? AppTheme::accent() : AppTheme::muted(), 26));
    const PlaybackRepeatMode repeat = m_playback.repeatMode();
    m_repeat->setIcon(Icons::icon(repeat == PlaybackRepeatMode::one ? IconKind::repeatOne : IconKind::repeat,
                                  repeat == PlaybackRepeatMode::off ? AppTheme::muted() : AppTheme::accent(),
                                  26));
    // While loading or buffering, play is disabled and shows the refresh icon with the tooltip
    // "Loading".
    const bool loading = playback.processingState == SessionProcessingState::loading ||
                         playback.processingState == SessionProcessingState::buffering;
    m_play->setEnabled(m_playback.available() && !loading);
    m_play->setIcon(
        Icons::icon(loading ? IconKind::refresh : (playback.playing ? IconKind::pause : IconKind::play),
                    AppTheme::onSurface(), 44));
    m_play->setToolTip(loading ? QStringLiteral("Loading")
                               : (playback.playing ? QStringLiteral("Pause") : QStringLiteral("Play")));
    // The accessible name follows the tooltip, so it reads Loading, Pause or Play.
    m_play->setAccessibleName(m_play->toolTip());
    // The Queue button shows the number of tracks in the service's queue.
    const size_t catalog = m_playback.queueTracks().size();
    m_queue->setText(QStringLiteral("Queue (") + QString::number(catalog) + QLatin1Char(')'));
}

void AudioTransport::setHasTrack(bool hasTrack) {
    m_lyrics->setEnabled(hasTrack);
    m_cast->setEnabled(hasTrack);
}

// m_video is a QPointer, so every later use checks whether the port still exists.
VideoTransport::VideoTransport(VideoPort& video, PlaybackService& playback, QWidget* parent)
    : QWidget(parent), m_video(&video), m_playback(playback), m_slider(new BufferedSeekBar(this)),
      m_position(new QLabel(this)), m_duration(new QLabel(this)),
      m_rewind(transportButton(28, QStringLiteral("Rewind 10 seconds"), this)),
      m_previous(transportButton(30, QStringLiteral("Previous"), this)),
      m_play(transportButton(40, QStringLiteral("Play"), this)),
      m_next(transportButton(30, QStringLiteral("Next"), this)),
      m_forward(transportButton(28, QStringLiteral("Forward 10 seconds"), this)),
      m_subtitles(transportButton(26, QStringLiteral("Hide subtitles"), this)),
      m_fullscreen(transportButton(26, QStringLiteral("Fullscreen"), this)) {
    setObjectName(QStringLiteral("videoTransport"));
    m_position->setObjectName(QStringLiteral("videoPosition"));
    m_duration->setObjectName(QStringLiteral("videoDuration"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(0);
    column->addWidget(m_slider);
    auto* times = new QHBoxLayout;
    times->setContentsMargins(BufferedSeekBar::inset, 0, BufferedSeekBar::inset, 0);
    times->addWidget(m_position);
    times->addStretch();
    times->addWidget(m_duration);
    column->addLayout(times);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QToolButton* b : {m_rewind, m_previous, m_play, m_next, m_forward, m_subtitles, m_fullscreen}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    column->addLayout(buttons);

    // Continuous seeking: every step of the drag seeks.
    connect(m_slider, &BufferedSeekBar::changed, this, [this](qint64 value) {
        // Unlike nudge, a drag step only seeks the port and does not call followVideo on the
        // playback service.
        if (m_video) {
            m_video->seek(milliseconds(value));
        }
    });
    connect(m_rewind, &QToolButton::clicked, this, [this] { nudge(-10); });
    connect(m_forward, &QToolButton::clicked, this, [this] { nudge(10); });
    // Play and pause go through the video port, while previous and next go through the playback
    // service.
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_video) {
            m_video->togglePlay();
        }
    });
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            startDetached(m_playback.skipToPrevious(), QStringLiteral("VideoTransport"));
        }
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            startDetached(m_playback.skipToNext(), QStringLiteral("VideoTransport"));
        }
    });
    connect(m_subtitles, &QToolButton::clicked, this, &VideoTransport::subtitlesToggled);
    connect(m_fullscreen, &QToolButton::clicked, this, &VideoTransport::fullscreenToggled);
    // These connections are made on the reference, so they rely on the port existing at
    // construction.
    connect(&video, &VideoPort::changed, this, &VideoTransport::refresh);
    connect(&video, &VideoPort::positionChanged, this, &VideoTransport::refresh);
    refresh();
}

// The three flags only affect what refresh draws: colours, icons, tooltips and whether the
// subtitles button is visible.
void VideoTransport::setState(bool fullscreen, bool hasCues, bool subtitlesOn) {
    m_isFullscreen = fullscreen;
    m_hasCues = hasCues;
    m_subtitlesOn = subtitlesOn;
    refresh();
}

void VideoTransport::nudge(int seconds) {
    if (!m_video) {
        return;
    }
    const qint64 duration = m_video->duration().count();
    // For example, at 5000 ms with -10 the target is -5000, which clamps to 0. At 55000 ms of a
    // 60000 ms video with +10, 65000 clamps to 60000. With an unknown duration (0) there is no
    // upper bound.
    qint64 target = m_video->position().count() + seconds * 1000LL;
    target = std::max<qint64>(target, 0);
    if (duration > 0) {
        target = std::min(target, duration);
    }
    m_video->seek(milliseconds(target));
    if (m_playback.available()) {
        // The same target is passed to the service in microseconds with no track (std::nullopt).
        m_playback.followVideo(std::nullopt, duration_cast<std::chrono::microseconds>(milliseconds(target)));
    }
}

void VideoTransport::refresh() {
    if (!m_video) {
        return;
    }
    const qint64 duration = m_video->duration().count();
    const qint64 maximum = duration > 0 ? duration : 1;
    const qint64 value = std::clamp<qint64>(m_video->position().count(), 0, maximum);
    // The video bar has no buffered range, so it is always 0.
    m_slider->setValues(value, 0, maximum);
    const QColor text = m_isFullscreen ? QColor(Qt::white) : AppTheme::muted();
    // Font and palette are applied again on each refresh because the text colour switches to white
    // in fullscreen.
    for (QLabel* l : {m_position, m_duration}) {
        l->setFont(AppTheme::font(12));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, text);
        l->setPalette(p);
    }
    m_position->setText(PlayerControls::_fmt(std::chrono::milliseconds(value)));
    // A negative duration is shown as 0.
    m_duration->setText(PlayerControls::_fmt(std::chrono::milliseconds(std::max<qint64>(duration, 0))));
    const QColor icon = m_isFullscreen ? QColor(Qt::white) : AppTheme::onSurface();
    m_rewind->setIcon(Icons::icon(IconKind::replay10, icon, 28));
    m_forward->setIcon(Icons::icon(IconKind::forward10, icon, 28));
    m_previous->setIcon(Icons::icon(IconKind::skipPrevious, icon, 30));
    m_next->setIcon(Icons::icon(IconKind::skipNext, icon, 30));
    // Previous and next are enabled only when the playback service is available.
    m_previous->setEnabled(m_playback.available());
    m_next->setEnabled(m_playback.available());
    m_play->setIcon(Icons::icon(m_video->isPlaying() ? IconKind::pause : IconKind::play, icon, 40));
    m_play->setToolTip(m_video->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    // The subtitles button is shown only when the track has cues.
    m_subtitles->setVisible(m_hasCues);
    QColor subtitleColor = m_subtitlesOn ? AppTheme::accent() : AppTheme::muted();
    if (m_isFullscreen) {
        // In fullscreen the icon is white when subtitles are on and translucent white (alpha 150)
        // when they are off.
        subtitleColor = m_subtitlesOn ? QColor(Qt::white) : QColor(255, 255, 255, 150);
    }
    m_subtitles->setIcon(Icons::icon(IconKind::subtitles, subtitleColor, 26));
    m_subtitles->setToolTip(m_subtitlesOn ? QStringLiteral("Hide subtitles")
                                          : QStringLiteral("Show subtitles"));
    m_fullscreen->setIcon(
        Icons::icon(m_isFullscreen ? IconKind::fullscreenExit : IconKind::fullscreen, icon, 26));
    m_fullscreen->setToolTip(m_isFullscreen ? QStringLiteral("Exit fullscreen")
                                            : QStringLiteral("Fullscreen"));
}
