/*
 * Shows a track's lyrics in a draggable sheet. showLyricsSheet waits for the lyrics to resolve in
 * the background, opens the sheet only if `from` still exists and is visible, and completes when
 * the sheet closes. openLyricsSheet builds the content: a plain-text heading followed by either a
 * read-only text view of the lyrics or the centered no-lyrics hint.
 */
#include "LyricsSheet.h"

#include "playback/Lyrics.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// The lyrics as they stand (plain text, markup shown as written), 16-point with a line
// height of 1.5.
QTextBrowser* lyricsView(const QString& lyrics, QWidget* parent) {
    auto* view = new QTextBrowser(parent);
    view->setObjectName(QStringLiteral("lyricsText"));
    view->setFrameShape(QFrame::NoFrame);
    // Link activation is off, so nothing in the text can make the browser navigate.
    view->setOpenLinks(false);
    view->setFont(AppTheme::font(16));
    view->document()->setDocumentMargin(0);
    // setPlainText keeps any tags or markup in the lyrics as literal text; the line height below
    // must be applied after it, since it formats the blocks this call creates.
    view->setPlainText(lyrics);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: white; }"));
    QTextCursor cursor(view->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    // Merging changes only the line height and leaves the document's other block formatting as it
    // was.
    cursor.mergeBlockFormat(format);
    return view;
}

} // namespace

Sheet* openLyricsSheet(QWidget* from, const Track& track, const std::optional<QString>& lyrics) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("lyricsSheet"));
    QVBoxLayout* column = sheetColumn(content);
    auto* heading = new QLabel(QStringLiteral("Lyrics · ") + track.title(), content);
    heading->setObjectName(QStringLiteral("lyricsHeading"));
    heading->setTextFormat(Qt::PlainText);
    setThemeRole(heading, ThemeRole::heading);
    heading->setContentsMargins(24, 8, 24, 12);
    column->addWidget(heading);
    // Lyrics made only of whitespace count as none and show the hint.
    if (lyrics && !lyrics->trimmed().isEmpty()) {
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(24, 0, 24, 0);
        inset->addWidget(lyricsView(*lyrics, content));
        // Stretch factor 1 gives the text view the sheet's remaining height.
        column->addLayout(inset, 1);
    } else {
        auto* none = new QLabel(kNoLyricsText, content);
        none->setObjectName(QStringLiteral("noLyrics"));
        none->setTextFormat(Qt::PlainText);
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        setThemeRole(none, ThemeRole::muted);
        column->addWidget(none, 1);
    }
    Sheet::Options options;
    options.draggable = true;
    options.heightFraction = 0.6;
    options.minFraction = 0.35;
    options.maxFraction = 0.95;
    auto* sheet = new Sheet(from->window(), content, options);
    // The lyrics belong to the screen that asked for them.
    sheet->closeWith(from);
    return sheet;
}

QCoro::Task<> showLyricsSheet(QPointer<QWidget> from, Track track) {
    QCoro::Task<std::optional<QString>> reading = Lyrics::resolveInBackground(track);
    const std::optional<QString> lyrics = co_await std::move(reading);
    // Resolving can take a while; if the screen was closed or hidden in the meantime, no sheet
    // appears.
    if (!from || !from->isVisible()) {
        co_return;
    }
    QPointer<Sheet> sheet = openLyricsSheet(from, track, lyrics);
    co_await runSheet(sheet);
}
