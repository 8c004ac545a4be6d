/*
 * A 72-pixel bar with a cover, three scrolling text lines and play/pause and next buttons for
 * whatever is playing. It reads the shared PlaybackService and, when present, the VideoPort from
 * AppState, and refresh redraws everything from them whenever either reports a change. The bar
 * hides itself when playback is unavailable or when there is neither a media item nor an open
 * video, and shows itself again on the next refresh that finds one. Clicking it or pressing Enter
 * emits tapped; the buttons act on the video port in video mode and on audio playback otherwise.
 */
#include "MiniPlayer.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/Transports.h"
#include "ui/player/VideoPort.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/ListCover.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/SnackBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

MiniPlayer::MiniPlayer(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_playback(state.playback()), m_port(VideoPort::of(state)),
      m_cover(new ListCover(std::nullopt, false, 10, this)),
      m_title(new MarqueeText(QString(), AppTheme::font(15, QFont::DemiBold), Qt::AlignLeft, 18, this)),
      m_artist(new MarqueeText(QString(), AppTheme::font(13), Qt::AlignLeft, 16, this)),
      m_source(new MarqueeText(QString(), AppTheme::font(11), Qt::AlignLeft, 14, this)),
      m_play(transportButton(28, QStringLiteral("Play"), this)),
      m_next(transportButton(28, QStringLiteral("Next"), this)) {
    setObjectName(QStringLiteral("miniPlayer"));
    setFixedHeight(72);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_artist->setTextColor(AppTheme::muted());
    m_source->setTextColor(AppTheme::muted());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(12);
    row->addWidget(m_cover);
    // The video surface is optional: without a port, or when the port creates no surface, the
    // cover is the only picture.
    if (m_port) {
        m_surface = m_port->createSurface(this);
        if (m_surface) {
            m_surface->setFixedSize(48, 48);
            row->addWidget(m_surface);
        }
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(m_title);
    lines->addWidget(m_artist);
    lines->addWidget(m_source);
    row->addLayout(lines, 1);
    row->addWidget(m_play);
    row->addWidget(m_next);
    m_next->setIcon(Icons::icon(IconKind::skipNext, AppTheme::onSurface(), 28));

    connect(m_play, &QToolButton::clicked, this, [this] {
        // An open video in video mode is toggled on the port directly; otherwise audio playback
        // chooses between pause and play from its current state.
        if (m_port && m_port->track() && PlayerControls::videoMode(m_playback, m_port)) {
            m_port->togglePlay();
        } else if (m_playback.available()) {
            if (m_playback.playbackState().playing) {
                startDetached(m_playback.pause(), QStringLiteral("MiniPlayer"));
            } else {
                startDetached(m_playback.play(), QStringLiteral("MiniPlayer"));
            }
        }
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_playback.available()) {
            startDetached(m_playback.skipToNext(), QStringLiteral("MiniPlayer"));
        }
    });
    // Without playback these signals stay unconnected, so only the port's changes trigger refresh.
    if (m_playback.available()) {
        connect(&m_playback, &PlaybackService::itemChanged, this, &MiniPlayer::refresh);
        connect(&m_playback, &PlaybackService::stateChanged, this, &MiniPlayer::refresh);
    }
    if (m_port) {
        connect(m_port, &VideoPort::changed, this, &MiniPlayer::refresh);
    }
    // The first refresh sets the text and visibility before any change has been reported.
    refresh();
}

QString MiniPlayer::titleText() const {
    return m_title->text();
}

QString MiniPlayer::artistText() const {
    return m_artist->text();
}

QString MiniPlayer::sourceText() const {
    return m_source->text();
}

void MiniPlayer::refresh() {
    const std::optional<MediaItem> item = m_playback.mediaItem();
    const std::optional<Track> openVideo = m_port ? m_port->track() : std::nullopt;
    // With nothing to show, the bar hides and stays hidden until a later change brings an item or
    // a video.
    if (!m_playback.available() || (!item && !openVideo)) {
        hide();
        return;
    }
    const bool video = PlayerControls::videoMode(m_playback, m_port);
    // A track that cannot play says why, once, wherever the user is: the mini player is
    // on every screen while something is queued.
    const PlaybackState& failed = m_playback.playbackState();
    if (failed.processingState == SessionProcessingState::error && failed.errorMessage &&
        !failed.errorMessage->isEmpty()) {
        // m_shownError stops a message from repeating on every refresh; it is stored only when the
        // snack bar was actually shown, so a message that could not be shown yet is retried on the
        // next refresh.
        if (*failed.errorMessage != m_shownError && SnackBar::show(this, *failed.errorMessage)) {
            m_shownError = *failed.errorMessage;
        }
    } else {
        // Clearing once the error is gone lets the same message show again if it returns later.
        m_shownError.clear();
    }

    // An open video takes precedence over the media item for title, artist and source.
    QString title = openVideo ? openVideo->title() : (item ? item->title : QString());
    if (title.isEmpty()) {
        title = QStringLiteral("Now playing");
    }
    QString artist;
    if (openVideo && openVideo->artist()) {
        artist = *openVideo->artist();
    } else if (item && item->artist) {
        artist = *item->artist;
    }
    if (artist.isEmpty()) {
        artist = QStringLiteral("Unknown artist");
    }
    QString label;
    // Example: a source label X in video mode gives "X · Video"; with no label but video mode the
    // line is just "Video", not "Video · Video".
    if (openVideo) {
        label = openVideo->sourceLabel();
    } else if (const std::optional<Track> current = m_playback.currentTrack()) {
        label = current->sourceLabel();
    } else if (video) {
        label = QStringLiteral("Video");
    }
    QStringList source;
    if (!label.isEmpty()) {
        source << label;
    }
    if (video && label != QLatin1String("Video")) {
        source << QStringLiteral("Video");
    }
    m_title->setText(title);
    m_artist->setText(artist);
    m_source->setText(source.join(QStringLiteral(" · ")));

    // The live surface replaces the cover only while a video is open and a surface exists.
    const bool liveVideo = openVideo && m_surface;
    if (m_surface) {
        m_surface->setVisible(liveVideo);
    }
    m_cover->setVisible(!liveVideo);
    std::optional<QString> artwork;
    // The item's artwork URI wins, the artworkUrl extra is the fallback, and with neither the
    // cover gets no artwork.
    if (item && item->artworkUri && !item->artworkUri->isEmpty()) {
        artwork = item->artworkUri->toString();
    } else if (item && !item->extras.value(QStringLiteral("artworkUrl")).isEmpty()) {
        artwork = item->extras.value(QStringLiteral("artworkUrl"));
    }
    m_cover->setCover(artwork, video);

    const PlaybackState& playback = m_playback.playbackState();
    // Loading and buffering count only for audio; they disable the button and show the refresh
    // icon.
    const bool audioLoading = !video && (playback.processingState == SessionProcessingState::loading ||
                                         playback.processingState == SessionProcessingState::buffering);
    // An open video in video mode reports its own playing state; in every other case the audio
    // state is used.
    const bool playing = video && openVideo ? m_port->isPlaying() : playback.playing;
    m_play->setEnabled(!audioLoading);
    m_play->setIcon(
        Icons::icon(audioLoading ? IconKind::refresh : (playing ? IconKind::pause : IconKind::play),
                    AppTheme::onSurface(), 28));
    m_play->setToolTip(audioLoading ? QStringLiteral("Loading")
                                    : (playing ? QStringLiteral("Pause") : QStringLiteral("Play")));
    // The accessible name follows the tooltip, so screen readers announce Loading, Pause or Play.
    m_play->setAccessibleName(m_play->toolTip());
    show();
}

void MiniPlayer::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the bar counts, so pressing and then dragging off cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
    }
}

void MiniPlayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit tapped();
        return;
    }
    // Other keys go to QWidget, so focus movement and other default key handling still work.
    QWidget::keyPressEvent(event);
}

void MiniPlayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppTheme::surface());
    // A 1-pixel translucent white line marks the top edge.
    p.fillRect(QRect(0, 0, width(), 1), QColor(255, 255, 255, 20));
    if (hasFocus()) {
        p.setPen(AppTheme::accent());
        // Shrunk by one pixel so the right and bottom edges of the focus frame fall inside the
        // widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
