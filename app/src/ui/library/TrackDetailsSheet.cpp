/*
 * Builds and shows a read-only sheet of one track's metadata and locations. Two grids are filled
 * by DetailsBuilder, which appends label/value rows with selectable, wrapping values. The path,
 * offline copy and remote id rows also get a copy button that puts the shown text on the clipboard
 * and confirms with a snack bar. A status line appears between the grids only when the state lists
 * the track among missing sources, and the coroutine returns when the sheet's run finishes.
 */
#include "TrackTile.h"

#include "core/FilePaths.h"
#include "state/AppState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/SnackBar.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shown for any absent value. addCopyable compares against it to leave such rows without a copy
// button, so a real value equal to this dash would get none either.
const QString kNone = QStringLiteral("—");

QString orNone(const std::optional<QString>& value) {
    return value ? *value : kNone;
}

// A stored path as the user would type it; the stored text when it is no path.
QString displayPath(const std::optional<QString>& value) {
    if (!value) {
        return kNone;
    }
    const std::optional<QString> path = FilePaths::normalizeFilesystemPath(value);
    // Falls back to the stored text when normalization gives nothing or an empty string, so the
    // row is never blank for a stored value.
    return path && !path->isEmpty() ? *path : *value;
}

struct DetailsBuilder {
    QWidget* content;
    QGridLayout* grid;
    // Next free row. add leaves it one past the row just written, which addCopyable relies on when
    // it places its button at row - 1.
    int row = 0;

    QLabel* value(const QString& text) {
        auto* label = new QLabel(text, content);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("detailValue"));
        return label;
    }

    void add(const QString& name, const QString& text) {
        auto* key = new QLabel(name, content);
        setThemeRole(key, ThemeRole::muted);
        // Label and value share their first line, also in rows that a copy button
        // makes taller.
        grid->addWidget(key, row, 0, Qt::AlignTop);
        grid->addWidget(value(text), row, 1, Qt::AlignTop);
        ++row;
    }

    void addCopyable(const QString& name, const QString& text, QWidget* sheetContent) {
        add(name, text);
        if (text == kNone) {
            return;
        }
        auto* copy = new QToolButton(content);
        copy->setIcon(Icons::icon(IconKind::copy, AppTheme::muted(), 18));
        copy->setToolTip(QStringLiteral("Copy"));
        copy->setAccessibleName(QStringLiteral("Copy ") + name);
        // The connection's context is the sheet content, so it ends with that widget. Name and
        // text are captured by value.
        QObject::connect(copy, &QToolButton::clicked, sheetContent, [sheetContent, name, text] {
            QGuiApplication::clipboard()->setText(text);
            SnackBar::show(sheetContent, name + QStringLiteral(" copied"));
        });
        // Puts the button in a third column, on the row that add just wrote.
        grid->addWidget(copy, row - 1, 2, Qt::AlignTop);
    }
};

} // namespace

QCoro::Task<> showTrackDetailsSheet(QPointer<QWidget> origin, QPointer<AppState> state, Track track) {
    // Both arguments are QPointers: nothing is shown if the origin widget or the state is already
    // gone.
    if (!origin || !state) {
        co_return;
    }
    // Created without a parent and handed to the Sheet below.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("trackDetails"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 4, 24, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Details"), content);
    heading->setFont(AppTheme::font(22, QFont::ExtraBold));
    column->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    // Only the value column stretches, so labels keep their natural width.
    grid->setColumnStretch(1, 1);
    DetailsBuilder b{content, grid};
    b.add(QStringLiteral("Title"), track.title());
    b.add(QStringLiteral("Artist"), orNone(track.artist()));
    b.add(QStringLiteral("Album"), orNone(track.album()));
    b.add(QStringLiteral("Genre"), orNone(track.genre()));
    b.add(QStringLiteral("Type"),
          track.mediaKind() == QLatin1String("video") ? QStringLiteral("Video") : QStringLiteral("Audio"));
    b.add(QStringLiteral("Duration"), TrackTile::_fmtDuration(track.durationMs()));
    b.add(QStringLiteral("Size"), TrackTile::_fmtSize(track.fileSizeBytes()));
    b.add(QStringLiteral("MIME"), orNone(track.mimeType()));
    b.add(QStringLiteral("Source"), track.sourceLabel());
    b.add(QStringLiteral("Source type"), track.sourceType());
    column->addLayout(grid);

    if (state->missingSourceTrackIds().contains(track.id())) {
        auto* status = new QLabel(QStringLiteral("Status: file not found at source (badge)"), content);
        setThemeRole(status, ThemeRole::attention);
        column->addWidget(status);
    }

    auto* paths = new QGridLayout;
    paths->setHorizontalSpacing(16);
    paths->setVerticalSpacing(10);
    paths->setColumnStretch(1, 1);
    DetailsBuilder p{content, paths};
    p.addCopyable(QStringLiteral("Path"), displayPath(track.pathOrUri()), content);
    // An absent offline copy shows the dash and therefore has no copy button.
    p.addCopyable(QStringLiteral("Offline copy"), displayPath(track.localPath()), content);
    p.addCopyable(QStringLiteral("Remote id"), track.remoteId().isEmpty() ? kNone : track.remoteId(),
                  content);
    p.add(QStringLiteral("Track id"), track.id());
    // The Storage row is added only when the track has an account id.
    if (track.storageAccountId()) {
        p.add(QStringLiteral("Storage"), *track.storageAccountId());
    }
    column->addLayout(paths);
    column->addStretch();

    QPointer<Sheet> sheet = new Sheet(origin->window(), content, Sheet::Options{true, 0.0});
    co_await runSheet(sheet);
}
