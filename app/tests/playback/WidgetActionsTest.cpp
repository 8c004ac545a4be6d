// A home-screen widget's button presses reach the audio handler as its actions say.

#include "HandlerFixture.h"

#include "playback/PlayerWidgetSync.h"

namespace {

class WidgetActions : public HandlerTest {};

} // namespace

TEST_F(WidgetActions, ActionsComeFromTheQueryOrTheHostAndUnknownOnesDoNothing) {
    start(5, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler->playbackState().playing; }, 5000));
    struct Case {
        const char* uri;
        int expectedIndex;
        bool expectedPlaying;
    };
    const Case cases[] = {
        {"rizazowidget://next", 2, true},               // the host, no query
        {"rizazowidget://widget?action=next", 3, true}, // the query
        {"rizazowidget://prev", 2, true},
        {"rizazowidget://widget?action=playPause", 2, false}, // playing: pauses
        {"rizazowidget://widget?action=playPause", 2, true},  // paused: plays
        {"rizazowidget://next?action=prev", 1, true},         // the query wins over the host
        {"rizazowidget://widget?action=shuffle", 1, true},    // not an action
        {"rizazowidget://somethingElse", 1, true},
    };
    for (const Case& c : cases) {
        widgetBackgroundCallback(handler.get(), QUrl(QString::fromLatin1(c.uri)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return handler->currentAbsoluteIndex() == c.expectedIndex &&
                       handler->playbackState().playing == c.expectedPlaying;
            },
            5000))
            << c.uri << ": at " << handler->currentAbsoluteIndex().value_or(-1) << ", playing "
            << handler->playbackState().playing;
    }
    // No handler or no address: nothing happens (and nothing crashes).
    widgetBackgroundCallback(nullptr, QUrl(QStringLiteral("rizazowidget://next")));
    widgetBackgroundCallback(handler.get(), QUrl());
    EXPECT_EQ(handler->currentAbsoluteIndex(), 1);
    // The desktop keeps nothing for a widget.
    PlayerWidgetSync::update(QStringLiteral("Title"), QStringLiteral("Artist"), true);
}
