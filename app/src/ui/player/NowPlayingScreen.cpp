/*
 * Builds the full player route: a stacked centre with a record-cover page and a video area
 * carrying caption and error overlays, then the title, artist and source lines, a swappable
 * transport and a volume control. refresh() is the hub. The playback item signal and the video
 * port's change signal call it, and it recomputes video mode and the shown track, fills the lines,
 * picks the centre page, swaps the transport only when the mode flips, then updates the cover, the
 * overlays and the subtitle load. Subtitle cues load in a detached coroutine matched against
 * m_cuesTrackId, so a result for a track no longer shown is dropped. Fullscreen lives in
 * m_fullscreen and _setFullscreen(); popping the route or destroying the screen takes the window
 * out of fullscreen.
 */
#include "NowPlayingScreen.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/library/GroupIndexList.h"
#include "ui/player/LyricsSheet.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/QueueSheet.h"
#include "ui/player/Transports.h"
#include "ui/player/VolumeControl.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/BufferedSeekBar.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/SnackBar.h"
#include "ui/widgets/VinylCover.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using std::chrono::milliseconds;

// When no Navigator is found for `from`, nothing is pushed and no screen is created.
void openNowPlaying(QWidget* from, AppState& state) {
    if (Navigator* nav = Navigator::of(from)) {
        nav->push(new NowPlayingScreen(state));
    }
}

NowPlayingScreen::NowPlayingScreen(AppState& state, QWidget* parent)
    : Route(parent), m_state(state), m_playback(state.playback()), m_port(VideoPort::of(state)) {
    setObjectName(QStringLiteral("nowPlayingScreen"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a ready player the screen is only a title bar and a label, and every other widget
    // pointer stays null; refresh, updateCover and updateOverlay return early in that case.
    if (!m_playback.available()) {
        column->addWidget(makeRouteTitleBar(this, QStringLiteral("Now playing")));
        auto* text = new QLabel(QStringLiteral("Player not ready"), this);
        text->setObjectName(QStringLiteral("playerNotReady"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text, 1);
        return;
    }

    auto* trailing = new QWidget(this);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    m_fullscreenButton = transportButton(24, QStringLiteral("Fullscreen"), trailing);
    m_fullscreenButton->setIcon(Icons::icon(IconKind::fullscreen, AppTheme::onSurface()));
    QToolButton* queue = transportButton(24, QStringLiteral("Queue"), trailing);
    queue->setIcon(Icons::icon(IconKind::queue, AppTheme::onSurface()));
    trailingRow->addWidget(m_fullscreenButton);
    trailingRow->addWidget(queue);
    // This button only turns fullscreen on. refresh hides it outside video mode. Escape, F, a tap
    // on the video or the video transport's toggle can turn fullscreen off again.
    connect(m_fullscreenButton, &QToolButton::clicked, this, [this] { _setFullscreen(true); });
    connect(queue, &QToolButton::clicked, this, &NowPlayingScreen::openQueue);
    m_header = makeRouteTitleBar(this, QStringLiteral("Now playing"), trailing);
    column->addWidget(m_header);

    // Page 0 is the cover page; refresh selects it by index whenever the video area is not shown.
    m_center = new QStackedWidget(this);
    auto* coverPage = new QWidget(m_center);
    auto* coverLayout = new QVBoxLayout(coverPage);
    m_cover = new VinylCover(std::nullopt, 240, false, coverPage);
    coverLayout->addWidget(m_cover, 0, Qt::AlignCenter);
    m_center->addWidget(coverPage);

    m_videoArea = new QWidget(m_center);
    m_videoArea->setObjectName(QStringLiteral("videoArea"));
    // The filter repositions the overlays when the area is resized, and takes a tap that leaves
    // fullscreen.
    m_videoArea->installEventFilter(this);
    auto* videoLayout = new QVBoxLayout(m_videoArea);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    // With no port, or no surface from it, the video area holds only the two overlays.
    if (m_port) {
        m_surface = m_port->createSurface(m_videoArea);
        if (m_surface) {
            videoLayout->addWidget(m_surface);
        }
    }
    // The caption and the error label sit in the video area outside its layout; updateOverlay
    // places them with setGeometry over the surface.
    m_caption = new QLabel(m_videoArea);
    m_caption->setObjectName(QStringLiteral("caption"));
    // Cue text is what the file says, markup included; line breaks are kept.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    m_caption->setFont(AppTheme::font(16));
    // A rounded translucent box: painted by the style, not filled edge to edge.
    m_caption->setStyleSheet(QStringLiteral("QLabel#caption { background: rgba(0, 0, 0, 150); color: white; "
                                            "border-radius: 10px; padding: 6px; }"));
    m_caption->hide();
    m_error = new QLabel(m_videoArea);
    m_error->setObjectName(QStringLiteral("videoError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // A translucent Window colour with auto-fill dims the whole video behind the message;
    // updateOverlay stretches the label over the full area.
    m_error->setAutoFillBackground(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::Window, QColor(0, 0, 0, 180));
    errorPalette.setColor(QPalette::WindowText, Qt::white);
    m_error->setPalette(errorPalette);
    m_error->hide();
    m_center->addWidget(m_videoArea);
    // The cover and the lines with the transport below it, or beside it when the
    // window is too low for a full-size record above the controls.
    m_body = new QBoxLayout(QBoxLayout::TopToBottom);
    m_body->setSpacing(0);
    m_body->addWidget(m_center, 1);
    m_info = new QWidget(this);
    auto* info = new QVBoxLayout(m_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    m_body->addWidget(m_info);
    // arrangeCover switches m_body between top-to-bottom and left-to-right on every cover update.
    column->addLayout(m_body, 1);

    m_lines = new QWidget(m_info);
    auto* lines = new QVBoxLayout(m_lines);
    lines->setContentsMargins(24, 8, 24, 8);
    lines->setSpacing(4);
    m_title = new MarqueeText(QString(), AppTheme::font(22, QFont::Bold), Qt::AlignHCenter, 30, m_lines);
    m_title->setObjectName(QStringLiteral("nowPlayingTitle"));
    m_artist = new MarqueeText(QString(), AppTheme::font(16), Qt::AlignHCenter, 22, m_lines);
    m_artist->setTextColor(AppTheme::muted());
    m_source = new MarqueeText(QString(), AppTheme::font(13), Qt::AlignHCenter, 18, m_lines);
    m_source->setTextColor(AppTheme::muted());
    lines->addWidget(m_title);
    lines->addWidget(m_artist);
    lines->addWidget(m_source);
    info->addWidget(m_lines);

    // rebuildTransport puts the audio or the video transport into this slot and takes the old one
    // out.
    m_transportSlot = new QVBoxLayout;
    info->addLayout(m_transportSlot);
    // One level for songs and videos: the control stays when the transport changes.
    info->addWidget(new VolumeControl(m_state, this));

    connect(&m_playback, &PlaybackService::itemChanged, this, &NowPlayingScreen::refresh);
    // A state change only redraws the cover, which takes the playing flag; a new item needs the
    // full refresh.
    connect(&m_playback, &PlaybackService::stateChanged, this, &NowPlayingScreen::updateCover);
    if (m_port) {
        connect(m_port, &VideoPort::changed, this, &NowPlayingScreen::refresh);
        // The caption follows the clock between the session's other changes.
        connect(m_port, &VideoPort::positionChanged, this, &NowPlayingScreen::updateOverlay);
    }
    refresh();
}

// If the screen goes away while still fullscreen, the window is shown normal. This is not
// maximized, because m_wasMaximized is not consulted here.
NowPlayingScreen::~NowPlayingScreen() {
    if (m_fullscreen && window()) {
        window()->showNormal();
    }
}

void NowPlayingScreen::onPopped() {
    // Only the first call acts, so onLeaveNowPlaying starts once however often the route reports
    // the pop.
    if (m_popped) {
        return;
    }
    m_popped = true;
    // Leaving the screen always restores the normal window.
    if (m_fullscreen) {
        _setFullscreen(false);
    }
    startDetached(m_state.onLeaveNowPlaying(), QStringLiteral("NowPlayingScreen"));
}

// These accessors check for null because the not-ready screen never creates the lines.
QString NowPlayingScreen::titleText() const {
    return m_title ? m_title->text() : QString();
}

QString NowPlayingScreen::artistText() const {
    return m_artist ? m_artist->text() : QString();
}

QString NowPlayingScreen::sourceText() const {
    return m_source ? m_source->text() : QString();
}

// A hidden caption or error label reports empty text, so text left from an earlier cue or error
// does not count.
QString NowPlayingScreen::captionText() const {
    return m_caption && !m_caption->isHidden() ? m_caption->text() : QString();
}

QString NowPlayingScreen::videoErrorText() const {
    return m_error && !m_error->isHidden() ? m_error->text() : QString();
}

void NowPlayingScreen::refresh() {
    if (!m_playback.available()) {
        return;
    }
    // These two are computed first because rebuildTransport, arrangeCover and scheduleSubtitles
    // all read them later in this pass.
    m_videoMode = PlayerControls::videoMode(m_playback, m_port);
    m_track = PlayerControls::shownTrack(m_state);
    const std::optional<MediaItem>& item = m_playback.mediaItem();

    // The title falls back from the media item to the shown track, then to "Nothing playing".
    QString title = item ? item->title : QString();
    if (title.isEmpty() && m_track) {
        title = m_track->title();
    }
    m_title->setText(title.isEmpty() ? QStringLiteral("Nothing playing") : title);
    // An artist made only of spaces counts as missing. For example, an item artist of "  " with a
    // track artist "X" shows "X"; with neither, "Unknown artist" is shown.
    QString artist = item && item->artist ? *item->artist : QString();
    if (artist.trimmed().isEmpty() && m_track && m_track->artist()) {
        artist = *m_track->artist();
    }
    m_artist->setText(artist.trimmed().isEmpty() ? QStringLiteral("Unknown artist") : artist);
    // For example, a track labelled "Local" in video mode gives "Local · Video". Video mode with
    // no track gives "Video", and neither gives "Library".
    QStringList source;
    if (m_track) {
        source << m_track->sourceLabel();
    }
    if (m_videoMode) {
        source << QStringLiteral("Video");
    }
    m_source->setText(source.isEmpty() ? QStringLiteral("Library") : source.join(QStringLiteral(" · ")));

    // The surface shows while a video is open or the screen is in video mode.
    const bool showVideo = m_port && (m_videoMode || m_port->track());
    m_center->setCurrentWidget(showVideo ? m_videoArea : m_center->widget(0));
    // Fullscreen hides the header and the text lines, but keeps the transport.
    m_fullscreenButton->setVisible(m_videoMode);
    m_header->setVisible(!m_fullscreen);
    m_lines->setVisible(!m_fullscreen);
    // The transport is rebuilt before setHasTrack because the rebuild may replace m_audio.
    rebuildTransport();
    if (m_audio) {
        m_audio->setHasTrack(m_track.has_value());
    }
    updateCover();
    updateOverlay();
    // This can clear the cues and rebuild the transport a second time, so the subtitle toggle
    // reflects that no cues exist.
    scheduleSubtitles(m_track);
    update();
}

void NowPlayingScreen::rebuildTransport() {
    const bool video = m_videoMode;
    // m_transportIsVideo starts empty, so the first call always builds a transport. With the mode
    // unchanged, only the video transport's fullscreen, has-cues and subtitles flags are
    // refreshed.
    if (m_transportIsVideo == video) {
        if (m_video) {
            m_video->setState(m_fullscreen, !m_cues.empty(), m_subtitlesOn);
        }
        return;
    }
    m_transportIsVideo = video;
    // Old transports are hidden at once and deleted from the event loop, not while a signal of
    // theirs may still be on the stack.
    for (QWidget* old : {static_cast<QWidget*>(m_audio), static_cast<QWidget*>(m_video)}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_audio = nullptr;
    m_video = nullptr;
    if (video) {
        // Without a video player there is no video transport.
        if (m_port) {
            m_video = new VideoTransport(*m_port, m_playback, this);
            m_video->setState(m_fullscreen, !m_cues.empty(), m_subtitlesOn);
            connect(m_video, &VideoTransport::fullscreenToggled, this,
                    [this] { _setFullscreen(!m_fullscreen); });
            connect(m_video, &VideoTransport::subtitlesToggled, this, [this] {
                // Flipping the flag and refreshing updates the transport's toggle state and shows
                // or hides the caption through updateOverlay.
                m_subtitlesOn = !m_subtitlesOn;
                refresh();
            });
            m_transportSlot->addWidget(m_video);
        }
    } else {
        m_audio = new AudioTransport(m_state, m_playback, this);
        connect(m_audio, &AudioTransport::queueRequested, this, &NowPlayingScreen::openQueue);
        connect(m_audio, &AudioTransport::lyricsRequested, this, &NowPlayingScreen::openLyrics);
        connect(m_audio, &AudioTransport::castRequested, this, &NowPlayingScreen::castShownTrack);
        m_transportSlot->addWidget(m_audio);
    }
}

void NowPlayingScreen::updateCover() {
    if (!m_playback.available() || !m_cover) {
        return;
    }
    const std::optional<MediaItem>& item = m_playback.mediaItem();
    std::optional<QString> artwork;
    // Artwork is chosen in this order: the item's artwork URI if non-empty, then its "artworkUrl"
    // extra, then the shown track's artwork.
    if (item && item->artworkUri && !item->artworkUri->isEmpty()) {
        artwork = item->artworkUri->toString();
    } else if (item && !item->extras.value(QStringLiteral("artworkUrl")).isEmpty()) {
        artwork = item->extras.value(QStringLiteral("artworkUrl"));
    } else {
        // Only the cover of the track that plays: the track on record may still be the
        // one before the change, whose cover would stay on show.
        const std::optional<Track> track = PlayerControls::shownTrack(m_state);
        // If there is no item at all, the track's artwork is still used.
        if (track && track->artworkUrl() && (!item || item->id == track->id())) {
            artwork = track->artworkUrl();
        }
    }
    // Every cover update, including one from a resize, also re-lays the body.
    const double size = arrangeCover();
    m_cover->setInputs(artwork, size, m_playback.playbackState().playing);
}

double NowPlayingScreen::arrangeCover() {
    // The record is 0.7 of the screen's shorter side. A column holds it above the
    // lines and the transport when the screen is tall enough; a wide, low window
    // puts them beside it; only a window too small for either shrinks the record.
    const double want = 0.7 * std::min(width(), height());
    const int header = m_header && m_header->isVisible() ? m_header->sizeHint().height() : 0;
    const int below = m_info->sizeHint().height();
    const int outer = VinylCover::outerSide(want);
    // Video mode never goes beside: the video keeps the column and the record may shrink instead.
    const bool fitsAbove = header + outer + below <= height();
    const bool fitsBeside = header + outer <= height() && outer + sideInfoWidth <= width();
    const bool beside = !m_videoMode && !fitsAbove && fitsBeside;
    m_body->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Qt::Alignment() clears the vertical centring when the body returns to a column.
    m_body->setAlignment(m_info, beside ? Qt::AlignVCenter : Qt::Alignment());
    // The minimum width keeps sideInfoWidth for the lines and transport beside the record; in a
    // column the minimum is released.
    m_info->setMinimumWidth(beside ? sideInfoWidth : 0);
    if (fitsAbove || beside) {
        return want;
    }
    // The cover widget adds a border for the record's tilt and shadow.
    const double room = std::max(120.0, static_cast<double>(height() - header - below));
    return std::max(120.0, std::min(want, (room - 24) / 1.24));
}

void NowPlayingScreen::updateOverlay() {
    if (!m_videoArea) {
        return;
    }
    const QRect area = m_videoArea->rect();
    std::optional<QString> caption;
    if (m_port && m_subtitlesOn && !m_cues.empty()) {
        // A caption appears only with a port, subtitles on, cues loaded and a non-empty cue text
        // at the port's position.
        caption = SubtitleLoader::activeText(m_cues, m_port->position());
    }
    if (caption && !caption->isEmpty()) {
        m_caption->setText(*caption);
        const int bottom = m_fullscreen ? 72 : 24;
        // For example, a 1000×600 windowed area gives a 952-wide box whose bottom edge sits 24 px
        // above the area's bottom. In fullscreen the gap is 72.
        const int w = area.width() - 48;
        const int h = m_caption->heightForWidth(w) + 12;
        m_caption->setGeometry(24, area.height() - bottom - h, w, h);
        m_caption->show();
        // Raised above the surface, which was added to the area first.
        m_caption->raise();
    } else {
        m_caption->hide();
    }
    // An error covers the whole video area, above the caption.
    const std::optional<QString> error = m_port ? m_port->errorText() : std::nullopt;
    if (error && !error->isEmpty()) {
        m_error->setText(*error);
        m_error->setGeometry(area);
        m_error->show();
        m_error->raise();
    } else {
        m_error->hide();
    }
}

void NowPlayingScreen::scheduleSubtitles(const std::optional<Track>& track) {
    if (track && track->isVideo()) {
        // Cues load once per video track id. Repeated refreshes for the same video start no new
        // load. The id is stored before the load so its result can be matched.
        if (m_cuesTrackId != track->id()) {
            m_cuesTrackId = track->id();
            startDetached(loadCues(QPointer<NowPlayingScreen>(this), *track),
                          QStringLiteral("NowPlayingScreen"));
        }
        return;
    }
    // Clearing happens only when something is loaded, so audio refreshes do no extra transport
    // rebuilds.
    if (!m_cues.empty() || m_cuesTrackId) {
        m_cues.clear();
        m_cuesTrackId.reset();
        rebuildTransport();
    }
}

// This is static and takes a QPointer because the screen may be destroyed while the load is
// awaited.
QCoro::Task<> NowPlayingScreen::loadCues(QPointer<NowPlayingScreen> self, Track track) {
    if (!self || !self->m_port) {
        co_return;
    }
    QPointer<VideoPort> port = self->m_port;
    std::vector<SubtitleCue> cues = co_await port->loadCues(track);
    // Only for the track still on show, and only while the screen lives.
    if (!self || self->m_cuesTrackId != track.id()) {
        co_return;
    }
    self->m_cues = std::move(cues);
    self->rebuildTransport();
    self->updateOverlay();
}

// A repeated request is a no-op. The port is told first, and the final refresh hides or shows the
// header and lines and restates the video transport.
void NowPlayingScreen::_setFullscreen(bool on) {
    if (on == m_fullscreen) {
        return;
    }
    m_fullscreen = on;
    if (m_port) {
        m_port->notifyFullscreen(on);
    }
    if (QWidget* w = window()) {
        if (on) {
            // Recorded on entry so that leaving fullscreen returns a maximized window to
            // maximized, not normal.
            m_wasMaximized = w->isMaximized();
            w->showFullScreen();
        } else if (m_wasMaximized) {
            w->showMaximized();
        } else {
            w->showNormal();
        }
    }
    refresh();
}

void NowPlayingScreen::openQueue() {
    // QPointers let the sheet coroutine stop if the screen or the state is gone before it runs.
    startDetached(showQueueSheet(QPointer<QWidget>(this), QPointer<AppState>(&m_state)),
                  QStringLiteral("NowPlayingScreen"));
}

void NowPlayingScreen::openLyrics() {
    // The track of this moment: the handler announces a new item before its queue has
    // moved on, so the one kept at the last redraw can be the previous track.
    if (const std::optional<Track> track = PlayerControls::shownTrack(m_state)) {
        startDetached(showLyricsSheet(QPointer<QWidget>(this), *track), QStringLiteral("NowPlayingScreen"));
    }
}

QCoro::Task<> NowPlayingScreen::castTrack(QPointer<NowPlayingScreen> self, Track track) {
    // The state reference is taken from self before the await. After it, self is checked again
    // because the screen may have closed; a failure is then not shown.
    AppState& state = self->m_state;
    QString failure;
    try {
        co_await state.castTrack(track);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (self && !failure.isEmpty()) {
        SnackBar::show(self, failure);
    }
}

void NowPlayingScreen::castShownTrack() {
    if (const std::optional<Track> track = PlayerControls::shownTrack(m_state)) {
        startDetached(castTrack(QPointer<NowPlayingScreen>(this), *track),
                      QStringLiteral("NowPlayingScreen"));
    }
}

void NowPlayingScreen::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    // Escape only leaves fullscreen; otherwise it passes to the route.
    case Qt::Key_Escape:
        if (m_fullscreen) {
            _setFullscreen(false);
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // In video mode the video transport nudges by 10 × direction. In audio mode the seek bar's
        // millisecond value moves 5000 ms.
        const int direction = event->key() == Qt::Key_Left ? -1 : 1;
        if (m_video) {
            m_video->nudge(10 * direction);
            return;
        }
        if (m_audio && m_playback.available() && m_audio->seekBar()->isEnabled()) {
            // Five seconds a press, within the track.
            const qint64 target = std::clamp<qint64>(m_audio->seekBar()->value() + 5000 * direction, 0,
                                                     m_audio->seekBar()->maximum());
            startDetached(
                m_playback.seek(std::chrono::duration_cast<std::chrono::microseconds>(milliseconds(target))),
                QStringLiteral("NowPlayingScreen"));
            return;
        }
        break;
    }
    // F toggles fullscreen only in video mode. Keys not handled here go to Route.
    case Qt::Key_F:
        if (m_videoMode) {
            _setFullscreen(!m_fullscreen);
            return;
        }
        break;
    default:
        break;
    }
    Route::keyPressEvent(event);
}

bool NowPlayingScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_videoArea) {
        if (event->type() == QEvent::Resize) {
            updateOverlay();
        } else if (event->type() == QEvent::MouseButtonRelease && m_videoMode && m_fullscreen) {
            // A tap on the video leaves fullscreen.
            _setFullscreen(false);
            return true;
        }
    }
    return Route::eventFilter(watched, event);
}

void NowPlayingScreen::resizeEvent(QResizeEvent* event) {
    Route::resizeEvent(event);
    // A resize may change the column/side arrangement and the record's size.
    updateCover();
}

void NowPlayingScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Video mode paints the whole screen black behind the video and controls.
    p.fillRect(rect(), m_videoMode ? QColor(Qt::black) : AppTheme::background());
}
