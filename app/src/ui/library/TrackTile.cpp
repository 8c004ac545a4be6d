/*
 * Gives one track row its meaning and actions: statusOf gathers the row's state from AppState,
 * subtitle and enabled turn that state into text and tap behaviour, and menuRows lists what the
 * track menu offers. Playback goes through play, which starts playAndReport detached and opens the
 * full player; the queue comes from _queueFor, which either filters a given queue or takes a
 * window of the state's filtered tracks around the row. _menu and _addToPlaylist are coroutines
 * that hold the origin widget and the state only by QPointer, and they check both again after
 * every await before touching them. Failures end in a snack bar, preferring the state's own status
 * message over the exception text.
 */
#include "TrackTile.h"

#include "models/SourceTypes.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Value returned by the "New playlist" sheet row; it must differ from every playlist id, since
// _addToPlaylist tells the two apart only by comparing with this string.
const QString kNewPlaylist = QStringLiteral("__new__");

// Coroutines act on their origin only while this holds: a QPointer becomes null once the widget is
// deleted, and a hidden widget is treated as gone too.
bool stillShown(const QPointer<QWidget>& widget) {
    return widget && widget->isVisible();
}

// The task runs detached, so the widget or the state can be deleted before playTrack finishes;
// both are therefore held as QPointer and checked after the await.
QCoro::Task<> playAndReport(QPointer<QWidget> origin, QPointer<AppState> state, Track track,
                            std::vector<Track> queue) {
    try {
        co_await state->playTrack(std::move(track), std::move(queue));
    } catch (...) {
        // With the state gone there is no status message to read and nowhere to report.
        if (!state) {
            co_return;
        }
        // The full player is on top by now: the message shows there.
        QWidget* target = nullptr;
        if (origin) {
            // Inside a navigator the snack goes on its top screen; without a navigator it falls
            // back to the origin itself.
            if (Navigator* nav = Navigator::of(origin)) {
                target = nav->top();
            } else {
                target = origin;
            }
        }
        if (target) {
            TrackTile::_snack(target, statusOr(*state, QStringLiteral("Could not play track")));
        }
    }
}

} // namespace

// Each flag is read fresh from the state: playable from isPlayable, missing by the track's id, and
// needsDrive only for Drive tracks while Drive is not connected.
TrackTile::Status TrackTile::statusOf(const AppState& state, const Track& track) {
    Status status;
    status.playable = state.isPlayable(track);
    status.missing = state.missingSourceTrackIds().contains(track.id());
    status.needsDrive =
        track.sourceType() == QLatin1String("gdrive") && !state.cloudConnected(SourceType::gdrive);
    // A single lookup by id; when the id has no entry, downloading stays empty and no percentage
    // is shown.
    const auto download = state.downloadProgress().constFind(track.id());
    if (download != state.downloadProgress().constEnd()) {
        status.downloading = *download;
    }
    return status;
}

// Worked case: a track with no album that is 0.37 downloaded gives artist, source label and
// "downloading 37%", joined by the separator.
QString TrackTile::subtitle(const Track& track, const Status& status) {
    QStringList parts;
    parts << track.artist().value_or(QStringLiteral("Unknown artist"));
    // An empty album string is skipped like an absent one, so no empty part appears between two
    // separators.
    if (track.album() && !track.album()->isEmpty()) {
        parts << *track.album();
    }
    parts << track.sourceLabel();
    if (track.hasOfflineCopy()) {
        parts << QStringLiteral("offline");
    }
    if (status.downloading) {
        parts << QStringLiteral("downloading %1%").arg(qRound(*status.downloading * 100));
    }
    if (status.missing) {
        parts << QStringLiteral("file not at source");
    }
    if (status.needsDrive) {
        parts << QStringLiteral("connect Drive to play");
    }
    // The generic word appears only when neither a missing file nor Drive already explains why the
    // row cannot play.
    if (!status.playable && !status.needsDrive && !status.missing) {
        parts << QStringLiteral("unavailable here");
    }
    return parts.join(QStringLiteral(" · "));
}

// A missing row stays enabled although it cannot play, and selection mode enables every row so
// that any track can be picked.
bool TrackTile::enabled(const Status& status, bool selectionMode) {
    return selectionMode || status.playable || status.missing;
}

namespace {

// The first row holding `track`, and the rows from..to around it.
template <typename List>
std::optional<std::pair<size_t, size_t>> windowBounds(const List& list, const Track& track) {
    const size_t n = list.size();
    size_t i = 0;
    // Linear search by id, so when an id occurs twice the first occurrence wins.
    while (i < n && list[i].id() != track.id()) {
        ++i;
    }
    if (i == n) {
        return std::nullopt;
    }
    // Half-open range of up to 50 rows before and 50 after. Example: index 10 in 200 tracks gives
    // [0, 61), 61 tracks; index 120 in 130 tracks gives [70, 130).
    return std::pair(i >= 50 ? i - 50 : 0, std::min(n, i + 51));
}

} // namespace

std::vector<Track> TrackTile::windowAround(const std::vector<Track>& list, const Track& track) {
    const auto bounds = windowBounds(list, track);
    // A track absent from the list still plays, as a queue holding only itself.
    if (!bounds) {
        return {track};
    }
    // Converted to ptrdiff_t because iterator arithmetic takes a signed offset.
    const auto from = static_cast<std::ptrdiff_t>(bounds->first);
    const auto to = static_cast<std::ptrdiff_t>(bounds->second);
    return std::vector<Track>(list.begin() + from, list.begin() + to);
}

std::vector<Track> TrackTile::windowAroundRows(const TrackRows& rows, const Track& track) {
    const auto bounds = windowBounds(rows, track);
    if (!bounds) {
        return {track};
    }
    return rows.slice(bounds->first, bounds->second);
}

std::vector<Track> TrackTile::_queueFor(AppState& state, const Track& track,
                                        const std::optional<std::vector<Track>>& queue) {
    const bool video = track.isVideo();
    // Keeps the row's kind: a video queues only videos and an audio track only audio, and
    // unplayable tracks are dropped before the queue reaches the player.
    auto sameKindPlayable = [&](const std::vector<Track>& source) {
        std::vector<Track> out;
        for (const Track& t : source) {
            if (t.isVideo() == video && state.isPlayable(t)) {
                out.push_back(t);
            }
        }
        return out;
    };
    // A given queue is filtered as a whole and is not windowed.
    if (queue) {
        return sameKindPlayable(*queue);
    }
    // Filtering comes before windowing, so the window holds up to 101 playable tracks of the same
    // kind; if the row itself is unplayable it is not found, and the queue is that track alone.
    const TrackList filtered = state.filteredTracks();
    return windowAround(sameKindPlayable(*filtered), track);
}

// The third field of each row is the value the sheet returns, which _menu matches as a string;
// renaming one here requires the same change there.
std::vector<MenuSheetRow> TrackTile::menuRows(const Track& track, bool downloading) {
    std::vector<MenuSheetRow> rows;
    rows.push_back({IconKind::play, QStringLiteral("Play"), QStringLiteral("play"), {}, true});
    if (!track.isVideo()) {
        rows.push_back({IconKind::skipNext, QStringLiteral("Play next"), QStringLiteral("next"), {}, true});
        rows.push_back({IconKind::queue, QStringLiteral("Add to queue"), QStringLiteral("queue"), {}, true});
    }
    rows.push_back({track.isFavorite() ? IconKind::heart : IconKind::heartOutline,
                    track.isFavorite() ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite"),
                    QStringLiteral("favorite"),
                    {},
                    true});
    rows.push_back(
        {IconKind::playlistAdd, QStringLiteral("Add to playlist"), QStringLiteral("playlist"), {}, true});
    // A running download replaces the download choice with a cancel; local tracks and tracks that
    // already have an offline copy get neither.
    if (downloading) {
        rows.push_back({IconKind::close,
                        QStringLiteral("Cancel download"),
                        QStringLiteral("cancel_download"),
                        {},
                        true});
    } else if (!track.hasOfflineCopy() && !track.isLocal()) {
        rows.push_back(
            {IconKind::download, QStringLiteral("Download offline"), QStringLiteral("download"), {}, true});
    }
    rows.push_back({IconKind::info, QStringLiteral("Details"), QStringLiteral("details"), {}, true});
    rows.push_back(
        {IconKind::refresh, QStringLiteral("Revalidate this file"), QStringLiteral("revalidate"), {}, true});
    rows.push_back(
        {IconKind::trash, QStringLiteral("Remove from library"), QStringLiteral("delete"), {}, true});
    return rows;
}

// Minutes and seconds always have two digits; hours appear only from one hour up, unpadded.
// Example: 65000 ms gives "01:05", 3725000 ms gives "1:02:05"; null, zero and negative give a
// dash.
QString TrackTile::_fmtDuration(std::optional<qint64> ms) {
    if (!ms || *ms <= 0) {
        return QStringLiteral("—");
    }
    // Integer division drops the milliseconds, so 59999 ms shows as "00:59".
    const qint64 totalSeconds = *ms / 1000;
    const qint64 h = totalSeconds / 3600;
    const qint64 m = (totalSeconds / 60) % 60;
    const qint64 s = totalSeconds % 60;
    const QString mm = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h == 0) {
        return mm + QLatin1Char(':') + ss;
    }
    return QString::number(h) + QLatin1Char(':') + mm + QLatin1Char(':') + ss;
}

// Binary units with one decimal. Example: 1536 bytes gives "1.5 KB" and 1048576 gives "1.0 MB"; MB
// is the largest unit used.
QString TrackTile::_fmtSize(std::optional<qint64> bytes) {
    if (!bytes || *bytes <= 0) {
        return QStringLiteral("—");
    }
    const qint64 b = *bytes;
    if (b < 1024) {
        return QString::number(b) + QStringLiteral(" B");
    }
    if (b < 1048576) {
        return QString::number(static_cast<double>(b) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(b) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

void TrackTile::_snack(QWidget* origin, const QString& text) {
    SnackBar::show(origin, text, snackDuration);
}

// The play task is started before the full player opens, so a failure that arrives later is
// reported on whatever screen playAndReport finds on top at that moment.
void TrackTile::play(QWidget* origin, AppState& state, const Track& track, std::vector<Track> queue) {
    startDetached(
        playAndReport(QPointer<QWidget>(origin), QPointer<AppState>(&state), track, std::move(queue)),
        QStringLiteral("TrackTile.play"));
    openNowPlaying(origin, state);
}

QCoro::Task<> TrackTile::_menu(QPointer<QWidget> origin, QPointer<AppState> state, Track track,
                               std::optional<std::vector<Track>> queue) {
    // The menu may be requested from a widget that is already hidden or deleted; in that case
    // nothing opens.
    if (!stillShown(origin) || !state) {
        co_return;
    }
    QPointer<Sheet> sheet = makeMenuSheet(origin->window(), track.title(),
                                          menuRows(track, state->downloadProgress().contains(track.id())));
    const std::optional<QVariant> choice = co_await runSheet(sheet);
    // A dismissed sheet yields no choice; origin and state are checked again because the sheet
    // stayed open for an unknown time.
    if (!choice || !stillShown(origin) || !state) {
        co_return;
    }
    const QString value = choice->toString();
    try {
        if (value == QLatin1String("play")) {
            // Play from the menu builds its queue through _queueFor, with the same kind and
            // playability filter.
            std::vector<Track> list = _queueFor(*state, track, queue);
            play(origin, *state, track, std::move(list));
        } else if (value == QLatin1String("next") || value == QLatin1String("queue")) {
            const bool next = value == QLatin1String("next");
            co_await state->addToQueue(track, next);
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, next ? QStringLiteral("Queued next")
                                                     : QStringLiteral("Added to queue")));
            }
        } else if (value == QLatin1String("favorite")) {
            // Named by the state before the toggle.
            const bool wasFavorite = track.isFavorite();
            co_await state->toggleFavorite(track.id());
            if (stillShown(origin)) {
                _snack(origin, wasFavorite ? QStringLiteral("Removed from favorites")
                                           : QStringLiteral("Added to favorites"));
            }
        } else if (value == QLatin1String("playlist")) {
            co_await _addToPlaylist(origin, state, track);
        } else if (value == QLatin1String("download")) {
            co_await state->downloadOffline(track);
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, QStringLiteral("Downloaded")));
            }
        } else if (value == QLatin1String("cancel_download")) {
            // Cancelling is not awaited and shows no snack bar.
            state->cancelDownload(track.id());
        } else if (value == QLatin1String("revalidate")) {
            co_await state->revalidateTrackSource(track);
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, QStringLiteral("Checked")));
            }
        } else if (value == QLatin1String("details")) {
            co_await showTrackDetailsSheet(origin, state, track);
        } else if (value == QLatin1String("delete")) {
            QPointer<AppDialog> dialog = new AppDialog(origin->window(), QStringLiteral("Remove track?"));
            auto* text = new QLabel(QStringLiteral("Remove \"") + track.title() +
                                        QStringLiteral("\" from your synced library?"),
                                    dialog);
            text->setWordWrap(true);
            dialog->body()->addWidget(text);
            dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
            dialog->addButton(QStringLiteral("Remove"), DialogResult::accept);
            const std::optional<int> confirmed = co_await runDialog(dialog);
            // Anything other than the Remove button, including a dialog closed without a result,
            // ends here without deleting.
            if (confirmed != DialogResult::accept || !stillShown(origin) || !state) {
                co_return;
            }
            co_await state->deleteTrack(track.id());
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, QStringLiteral("Removed")));
            }
        }
    } catch (...) {
        // Any exception from the awaited state calls lands here; the state's status message takes
        // precedence over the exception text.
        if (stillShown(origin) && state) {
            _snack(origin, state->statusMessage().value_or(errorText(std::current_exception())));
        }
    }
}

QCoro::Task<> TrackTile::_addToPlaylist(QPointer<QWidget> origin, QPointer<AppState> state, Track track) {
    if (!state || !stillShown(origin)) {
        co_return;
    }
    // Playlists are synced, so without a session the action stops with a hint instead of opening a
    // sheet.
    if (!state->session()) {
        _snack(origin, QStringLiteral("Sign in to sync playlists"));
        co_return;
    }
    std::vector<MenuSheetRow> rows;
    rows.push_back({IconKind::plus, QStringLiteral("New playlist"), kNewPlaylist, {}, true});
    // Each existing playlist becomes a row whose value is its id, with its item count as trailing
    // text.
    for (const Playlist& playlist : state->playlists()) {
        rows.push_back({IconKind::queueMusic, playlist.name, playlist.id,
                        QString::number(playlist.items.size()) + QStringLiteral(" items"), true});
    }
    QPointer<Sheet> sheet = makeMenuSheet(origin->window(), QStringLiteral("Add to playlist"), rows);
    const std::optional<QVariant> choice = co_await runSheet(sheet);
    if (!choice || !stillShown(origin) || !state) {
        co_return;
    }
    const QString value = choice->toString();
    try {
        if (value == kNewPlaylist) {
            QPointer<AppDialog> dialog = new AppDialog(origin->window(), QStringLiteral("New playlist"));
            auto* field = new QLineEdit(QStringLiteral("Favorites"), dialog);
            field->setPlaceholderText(QStringLiteral("Playlist name"));
            field->setObjectName(QStringLiteral("playlistName"));
            dialog->body()->addWidget(field);
            dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
            dialog->addButton(QStringLiteral("Create"), DialogResult::accept)->setDefault(true);
            // The field starts with a suggested name that is fully selected, so typing replaces
            // it.
            field->setFocus();
            field->selectAll();
            // The dialog is gone by the time the result arrives: keep the text as it is typed.
            auto typed = std::make_shared<QString>(field->text());
            QObject::connect(field, &QLineEdit::textChanged, dialog,
                             [typed](const QString& text) { *typed = text; });
            const std::optional<int> result = co_await runDialog(dialog);
            if (result != DialogResult::accept || !stillShown(origin) || !state) {
                co_return;
            }
            // Surrounding spaces are trimmed; a blank name silently creates nothing.
            const QString name = typed->trimmed();
            if (name.isEmpty()) {
                co_return;
            }
            QStringList ids{track.id()};
            co_await state->createPlaylist(name, ids);
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, QStringLiteral("Playlist created")));
            }
        } else {
            // Any other value is a playlist id taken from the rows built above.
            QStringList ids{track.id()};
            co_await state->addTracksToPlaylist(value, ids);
            if (stillShown(origin)) {
                _snack(origin, statusOr(*state, QStringLiteral("Added to playlist")));
            }
        }
    } catch (...) {
        // The exception text gets a prefix, unless the state supplies its own message.
        if (stillShown(origin) && state) {
            _snack(origin, state->statusMessage().value_or(QStringLiteral("Could not update playlist: ") +
                                                           errorText(std::current_exception())));
        }
    }
}

// Sized for the word "removed" in the 10-point bold badge font, plus 6 px padding on each side and
// 2 px above and below.
QSize MissingSourceBadge::size(const QFont&) {
    const QFont f = AppTheme::font(10, QFont::Bold);
    const int w = QFontMetrics(f).horizontalAdvance(QStringLiteral("removed"));
    return QSize(w + 12, QFontMetrics(f).height() + 4);
}

void MissingSourceBadge::paint(QPainter& painter, const QPointF& topLeft) {
    const QFont f = AppTheme::font(10, QFont::Bold);
    // Computes the size the same way as size(), so the painted pill and the reported size match.
    const QSize s = size(f);
    // save and restore give the caller back its pen, brush, font and render hints unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = AppTheme::accent();
    // The accent colour at 18 % opacity fills the pill, while the text uses the full accent.
    background.setAlphaF(0.18F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(topLeft, s), 6, 6);
    painter.setFont(f);
    painter.setPen(AppTheme::accent());
    painter.drawText(QRectF(topLeft, s), Qt::AlignCenter, QStringLiteral("removed"));
    painter.restore();
}
