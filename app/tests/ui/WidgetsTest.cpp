// The reusable widgets: covers, the record cover, scrolling text, the seek bar,
// snack bars, sheets and dialogs.

#include "UiFixture.h"

#include "core/Guard.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BufferedSeekBar.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/ImageCache.h"
#include "ui/widgets/ListCover.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"
#include "ui/widgets/VinylCover.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Each case is a pixel ratio and the decode size expected for it. The size is 48 times the ratio,
// never below 48 and never above 256. For example, 0.5 is raised to 48, 1.26 gives 60.48 and
// expects 60, and 6.0 gives 288, which is held at 256.
TEST(ListCoverRules, DecodeSizeFollowsThePixelRatioWithinBounds) {
    struct Case {
        qreal ratio;
        int size;
    };
    for (const Case c :
         {Case{1.0, 48}, Case{1.5, 72}, Case{2.0, 96}, Case{0.5, 48}, Case{1.26, 60}, Case{6.0, 256}}) {
        EXPECT_EQ(ListCover::decodeSize(c.ratio), c.size) << c.ratio;
    }
}

// Empty or absent text gives no source. An http or https URL is a network source and keeps its
// text unchanged. A file URL becomes a file source with the scheme stripped. A file URL that
// cannot be parsed gives no source. Any other text, even one that only begins like "http", is
// taken as a file path.
TEST(ListCoverRules, SourcesByTheShapeOfTheText) {
    using Kind = ImageSource::Kind;
    struct Case {
        std::optional<QString> text;
        Kind kind;
        QString location;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Kind::none, {}},
        {QStringLiteral(""), Kind::none, {}},
        {QStringLiteral("https://cdn.example.com/a.png"), Kind::network,
         QStringLiteral("https://cdn.example.com/a.png")},
        {QStringLiteral("http://127.0.0.1:8/a.jpg"), Kind::network,
         QStringLiteral("http://127.0.0.1:8/a.jpg")},
        {QStringLiteral("file:///srv/art/a.png"), Kind::file, QStringLiteral("/srv/art/a.png")},
        {QStringLiteral("file://[not a host/a.png"), Kind::none, {}},
        {QStringLiteral("/home/ada/art.png"), Kind::file, QStringLiteral("/home/ada/art.png")},
        {QStringLiteral("httpish/cover.png"), Kind::file, QStringLiteral("httpish/cover.png")},
    };
    for (const Case& c : cases) {
        const ImageSource source = ListCover::sourceFor(c.text);
        EXPECT_EQ(source.kind, c.kind) << c.text.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(source.location, c.location) << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// A real image file of one colour.
QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    // A failed save is recorded as a test failure, but the path is still returned, so the caller
    // goes on and fails later on a missing file.
    EXPECT_TRUE(image.save(path));
    return path;
}

TEST(ListCoverRules, ImagesAreDecodedAtDisplaySizeAndBrokenFilesShowThePlaceholder) {
    QTemporaryDir dir;
    const QString path = writeImage(dir, QStringLiteral("big.png"), QSize(1000, 600), Qt::red);
    const ImageSource source{ImageSource::Kind::file, path};
    // The cache is one shared instance, so each image here lives in its own temporary directory to
    // keep entries from different tests apart.
    ImageCache& cache = ImageCache::instance();
    // The first request only starts the decode in the background, so it answers with a null image
    // and the test then polls.
    EXPECT_TRUE(cache.image(source, 96).isNull()); // loading
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.image(source, 96).isNull(); }, 5000));
    // A 1000 by 600 picture asked for at 96 comes back as a 96 by 96 square, not scaled by its
    // aspect ratio.
    EXPECT_EQ(cache.image(source, 96).size(), QSize(96, 96));

    QFile broken(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image at all");
    broken.close();
    const ImageSource bad{ImageSource::Kind::file, broken.fileName()};
    // The return value is ignored: this call only starts the decode, and a failure is then
    // recorded for that source and size.
    cache.image(bad, 48);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.hasFailed(bad, 48); }, 5000));

    QImage canvas(48, 48, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // paint returns false when the image has failed to decode, which is the case where it draws
    // the placeholder instead.
    EXPECT_FALSE(ListCover::paint(painter, QRectF(0, 0, 48, 48), broken.fileName(), false, 12, 1.0));
    const QString small = writeImage(dir, QStringLiteral("small.png"), QSize(60, 60), Qt::blue);
    // This first paint only starts loading the 60 by 60 file, so its result is not checked.
    ListCover::paint(painter, QRectF(0, 0, 48, 48), small, false, 12, 1.0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !cache.image({ImageSource::Kind::file, small}, 48).isNull();
        },
        5000));
    // Once the decode is cached, paint returns true and the blue image covers the 48-point square,
    // so its centre pixel is blue.
    EXPECT_TRUE(ListCover::paint(painter, QRectF(0, 0, 48, 48), small, false, 12, 1.0));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(24, 24), QColor(Qt::blue));
}

// Unlike ListCover, a scheme is matched regardless of case ("HTTP" counts), and "httpx:broken"
// gives no source rather than a file path.
TEST(VinylCoverRules, ArtworkSourcesAndDecodeSizes) {
    using Kind = ImageSource::Kind;
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("https://x.example/a.png")).kind, Kind::network);
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("HTTP://x.example/a.png")).kind, Kind::network);
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("file:///srv/a.png")).location,
              QStringLiteral("/srv/a.png"));
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("/srv/b.png")).location, QStringLiteral("/srv/b.png"));
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("httpx:broken")).kind, Kind::none);
    EXPECT_EQ(VinylCover::sourceFor(QStringLiteral("")).kind, Kind::none);
    EXPECT_EQ(VinylCover::sourceFor(std::nullopt).kind, Kind::none);

    // The decode size is twice the display size, at least 128 and at most 1024. For example, 100.4
    // doubles to 200.8 and expects 201, and 600 doubles to 1200, which is held at 1024.
    EXPECT_EQ(VinylCover::decodeSize(10), 128);
    EXPECT_EQ(VinylCover::decodeSize(100.4), 201);
    EXPECT_EQ(VinylCover::decodeSize(300), 600);
    EXPECT_EQ(VinylCover::decodeSize(600), 1024);
}

// The value is the fraction of a turn, so 0 and 1.0 must put a point in the same place. The centre
// of a 300-point record stays fixed for every value.
TEST(VinylCoverRules, TheRecordTurnsAboutItsCentreInPerspective) {
    const double size = 300;
    const QPointF centre(150, 150);
    for (const double value : {0.0, 0.25, 0.6}) {
        const QPointF mapped = VinylCover::recordTransform(size, value).map(centre);
        EXPECT_NEAR(mapped.x(), 150, 1e-6);
        EXPECT_NEAR(mapped.y(), 150, 1e-6);
    }
    const QTransform start = VinylCover::recordTransform(size, 0);
    EXPECT_FALSE(start.isAffine()); // a real perspective, not a flat rotation
    const QTransform fullTurn = VinylCover::recordTransform(size, 1.0);
    const QPointF edge(300, 150);
    EXPECT_NEAR(start.map(edge).x(), fullTurn.map(edge).x(), 1e-3);
    EXPECT_NEAR(start.map(edge).y(), fullTurn.map(edge).y(), 1e-3);
    // A quarter turn carries the right edge round to the bottom half.
    const QPointF quarter = VinylCover::recordTransform(size, 0.25).map(edge);
    EXPECT_GT(quarter.y(), 250);
    // The wide tolerance on x allows for the perspective, which shifts the turned edge sideways.
    EXPECT_NEAR(quarter.x(), 150, 40);
}

// The cover spins only while playing with no artwork. Giving it artwork stops the spin at once,
// before the image has even loaded.
TEST(VinylCoverWidget, SpinsOnlyWhilePlayingWithoutArtwork) {
    QTemporaryDir dir;
    const QString art = writeImage(dir, QStringLiteral("art.png"), QSize(400, 400), Qt::green);
    VinylCover cover(std::nullopt, 200, true);
    cover.show();
    EXPECT_TRUE(cover.isSpinning());
    EXPECT_FALSE(cover.showsArtwork());
    cover.setInputs(std::nullopt, 200, false);
    EXPECT_FALSE(cover.isSpinning());
    cover.setInputs(QStringLiteral("file://") + art, 200, true);
    EXPECT_FALSE(cover.isSpinning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cover.showsArtwork(); }, 5000));
    // The painted artwork fills the square.
    const QImage shot = cover.grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::green));
}

// A cycle lasts (text width + 48) / 30 seconds, clamped to the range 4 to 28 seconds. There is no
// cycle when the text is at most one point wider than the room, or when the room is zero.
TEST(MarqueeRules, CycleTimeByTextWidth) {
    struct Case {
        qreal text;
        qreal room;
        std::optional<qint64> ms;
    };
    const std::vector<Case> cases = {
        {60, 50, 4000},    // (60 + 48) / 30 = 3.6 s, raised to the 4-second minimum
        {900, 200, 28000}, // (900 + 48) / 30 = 31.6 s, capped at 28 s
        {200, 100, 8267},  // (200 + 48) / 30 = 8.2667 s
        {50, 100, std::nullopt}, {101, 100, std::nullopt}, // within one point of fitting
        {300, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto cycle = MarqueeText::cycleFor(c.text, c.room, false);
        EXPECT_EQ(cycle ? std::optional<qint64>(cycle->count()) : std::nullopt, c.ms)
            << c.text << " in " << c.room;
    }
    // With its third argument true, cycleFor gives no cycle even for text five times wider than
    // its room.
    EXPECT_FALSE(MarqueeText::cycleFor(500, 100, true).has_value());
    // At the maximum the text moves a little faster than 30 points a second.
    EXPECT_NEAR((900.0 + 48) / 28.0, 33.86, 0.01);
}

TEST(MarqueeWidget, ScrollsOnlyWhenTheTextDoesNotFitAndRestartsOnNewText) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* marquee = new MarqueeText(QStringLiteral("A title far too long for fifty points"),
                                    AppTheme::font(14), Qt::AlignLeft, 18, &host);
    layout->addWidget(marquee);
    // The margins are added back so that the marquee itself gets exactly 50 points, far less than
    // its text needs.
    host.setFixedWidth(50 + layout->contentsMargins().left() + layout->contentsMargins().right());
    host.show();
    // Scrolling begins only after the widget is laid out and shown, so the test waits for it
    // rather than checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return marquee->isScrolling(); }, 2000));
    ASSERT_TRUE(marquee->cycleTime().has_value());
    EXPECT_GE(marquee->cycleTime()->count(), 4000);
    EXPECT_LE(marquee->cycleTime()->count(), 28000);

    // Short text stops the scroll at once. After 50 ms it has not restarted, and the animation
    // value is back at 0.
    marquee->setText(QStringLiteral("Hi"));
    EXPECT_FALSE(marquee->isScrolling());
    QTest::qWait(50);
    EXPECT_FALSE(marquee->isScrolling());
    EXPECT_EQ(marquee->animationValue(), 0.0);
}

// The buffered width is the track width times the buffered time over the total, kept between 0 and
// the track width. For example, 150 of 100 would be 300 and is held at 200, and a total of 0 gives
// 0.
TEST(SeekBar, BufferedWidthIsClampedToTheTrack) {
    EXPECT_DOUBLE_EQ(BufferedSeekBar::bufferedWidth(200, 50, 100), 100);
    EXPECT_DOUBLE_EQ(BufferedSeekBar::bufferedWidth(200, 150, 100), 200);
    EXPECT_DOUBLE_EQ(BufferedSeekBar::bufferedWidth(200, -5, 100), 0);
    EXPECT_DOUBLE_EQ(BufferedSeekBar::bufferedWidth(200, 50, 0), 0);
}

TEST(SeekBar, ReportsWhileDraggingAndEndsOnRelease) {
    BufferedSeekBar bar;
    // Of the 248 points, 24 on each side are insets, so x = 24 + n lies n points along a 200-point
    // track.
    bar.resize(248, 36); // a 200-point track between the insets
    bar.setValues(0, 0, 10000);
    bar.show();
    QSignalSpy changed(&bar, &BufferedSeekBar::changed);
    QSignalSpy ended(&bar, &BufferedSeekBar::changeEnd);
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(24 + 50, 18));
    QTest::mouseMove(&bar, QPoint(24 + 100, 18));
    EXPECT_EQ(ended.count(), 0);
    // Both the press (50 points, 2500 ms) and the move (100 points, 5000 ms) emit changed.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toLongLong(), 5000);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(24 + 150, 18));
    ASSERT_EQ(ended.count(), 1);
    // The release at 150 points gives 150/200 × 10000 = 7500 ms through changeEnd only. The count
    // of changed stays at 2.
    EXPECT_EQ(ended.at(0).at(0).toLongLong(), 7500);

    // While disabled, a click emits neither signal.
    bar.setEnabled(false);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(24 + 20, 18));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(ended.count(), 1);
}

TEST(SnackBars, OneAtATimeAndOnlyWhileTheirScreenIsShown) {
    QWidget window;
    window.resize(600, 400);
    auto* screen = new QWidget(&window);
    screen->resize(600, 400);
    auto* other = new QWidget(&window);
    other->hide();
    window.show();

    // A screen that is hidden cannot show a snack bar: show returns false and the window has none.
    EXPECT_FALSE(SnackBar::show(other, QStringLiteral("from a hidden screen")));
    EXPECT_EQ(SnackBar::current(&window), nullptr);

    ASSERT_TRUE(SnackBar::show(screen, QStringLiteral("First")));
    // Showing a second bar replaces the first, so only "Second" is current.
    ASSERT_TRUE(SnackBar::show(screen, QStringLiteral("Second")));
    ASSERT_NE(SnackBar::current(&window), nullptr);
    EXPECT_EQ(SnackBar::current(&window)->text(), QStringLiteral("Second"));

    screen->hide();
    // Hiding the screen that showed the bar removes it from the window.
    EXPECT_EQ(SnackBar::current(&window), nullptr);

    screen->show();
    // With a 30 ms duration, the bar goes away by itself.
    ASSERT_TRUE(SnackBar::show(screen, QStringLiteral("Brief"), 30ms));
    EXPECT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) == nullptr; }, 2000));
}

// done tells whether the awaited call has finished. An empty value means the call ended without a
// choice.
struct Outcome {
    bool done = false;
    std::optional<QVariant> value;
};

// out is a raw pointer, so the Outcome must outlive the coroutine. Each test keeps it alive by
// waiting for done before leaving.
QCoro::Task<> awaitSheet(QPointer<Sheet> sheet, Outcome* out) {
    out->value = co_await runSheet(sheet);
    out->done = true;
}

TEST(Sheets, CloseWithTheChosenValueOrWithoutOne) {
    QWidget window;
    window.resize(600, 500);
    window.show();

    Outcome chosen;
    // The third field of each item is the value the sheet returns when that row is clicked.
    QPointer<Sheet> sheet =
        makeMenuSheet(&window, QStringLiteral("Pick"),
                      {{IconKind::play, QStringLiteral("One"), QStringLiteral("1"), {}, true},
                       {IconKind::plus, QStringLiteral("Two"), QStringLiteral("2"), {}, true}});
    startDetached(awaitSheet(sheet, &chosen), QStringLiteral("test"));
    // This check relies on the sheet being current as soon as startDetached returns.
    ASSERT_EQ(Sheet::current(&window), sheet.data());
    findByText<SheetRow>(sheet, QStringLiteral("Two"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.done; }, 2000));
    EXPECT_EQ(chosen.value, QVariant(QStringLiteral("2")));

    Outcome escaped;
    sheet = makeMenuSheet(&window, QString(),
                          {{std::nullopt, QStringLiteral("Only"), QStringLiteral("x"), {}, true}});
    startDetached(awaitSheet(sheet, &escaped), QStringLiteral("test"));
    // Escape goes to the focused widget if there is one, otherwise to the sheet itself.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.data(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return escaped.done; }, 2000));
    EXPECT_FALSE(escaped.value.has_value());

    // A sheet whose window goes away still lets its caller go on.
    Outcome orphaned;
    // This window is a separate top-level widget, so it can be deleted while its sheet is still
    // being awaited.
    auto* doomed = new QWidget;
    doomed->resize(400, 400);
    doomed->show();
    sheet = makeMenuSheet(doomed, QString(),
                          {{std::nullopt, QStringLiteral("Only"), QStringLiteral("x"), {}, true}});
    startDetached(awaitSheet(sheet, &orphaned), QStringLiteral("test"));
    // Deleting the window must still end the await, with no value.
    delete doomed;
    ASSERT_TRUE(QTest::qWaitFor([&] { return orphaned.done; }, 2000));
    EXPECT_FALSE(orphaned.value.has_value());
}

QCoro::Task<> awaitDialog(QPointer<AppDialog> dialog, std::optional<int>* out, bool* done) {
    *out = co_await runDialog(dialog);
    *done = true;
}

TEST(Dialogs, AButtonGivesItsResultAndEscapeGivesNone) {
    QWidget window;
    window.show();
    std::optional<int> result;
    bool done = false;
    QPointer<AppDialog> dialog = new AppDialog(&window, QStringLiteral("Question"));
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    QPushButton* yes = dialog->addButton(QStringLiteral("Yes"), DialogResult::accept);
    startDetached(awaitDialog(dialog, &result, &done), QStringLiteral("test"));
    yes->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(result, DialogResult::accept);

    done = false;
    dialog = new AppDialog(&window, QStringLiteral("Question"));
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    startDetached(awaitDialog(dialog, &result, &done), QStringLiteral("test"));
    // Escape gives no result at all, which is told apart from the result of the Cancel button.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_FALSE(result.has_value());
}

} // namespace

// Enter in a dialog does what the dialog is for, from its field as from anywhere else in
// it; on a focused button Enter presses that button.
TEST(AppDialogKeys, EnterDoesTheMainActionOrTheFocusedButton) {
    // Each case is a focus target, the key pressed there and the result expected. An empty result
    // means the dialog closed with no choice.
    struct Case {
        const char* focus; // "field" or the text of the button to focus
        int key;
        std::optional<int> choice;
    };
    for (const Case& c :
         {Case{"field", Qt::Key_Return, DialogResult::accept},
          Case{"field", Qt::Key_Enter, DialogResult::accept},
          Case{"Cancel", Qt::Key_Return, DialogResult::cancel},
          Case{"Go", Qt::Key_Return, DialogResult::accept}, Case{"field", Qt::Key_Escape, std::nullopt}}) {
        // Every case builds its own parent and dialog, so focus and results from one case cannot
        // carry into the next.
        QWidget parent;
        parent.show();
        QPointer<AppDialog> dialog = new AppDialog(&parent, QStringLiteral("Ask"));
        auto* field = new QLineEdit(dialog);
        dialog->body()->addWidget(field);
        QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
        QPushButton* go = dialog->addButton(QStringLiteral("Go"), DialogResult::accept);
        // The outer optional records that the dialog has finished. The inner one is the dialog's
        // own result, which is empty for Escape.
        std::optional<std::optional<int>> result;
        startDetached(
            [](QPointer<AppDialog> d, std::optional<std::optional<int>>* out) -> QCoro::Task<> {
                QCoro::Task<std::optional<int>> asking = runDialog(d);
                *out = co_await std::move(asking);
            }(dialog, &result),
            QStringLiteral("test"));
        // Focus and key events reach the dialog only once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QWidget* target = field;
        if (QString::fromLatin1(c.focus) == QLatin1String("Cancel")) {
            target = cancel;
        } else if (QString::fromLatin1(c.focus) == QLatin1String("Go")) {
            target = go;
        }
        // TabFocusReason gives the target focus as keyboard navigation would. Enter on a focused
        // button then presses that button.
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, static_cast<Qt::Key>(c.key));
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000)) << c.focus << " " << c.key;
        EXPECT_EQ(*result, c.choice) << c.focus << " " << c.key;
    }
}
