// The equalizer page with the real audio handler: on a scripted player for what reaches
// the effect band by band, and on libmpv writing its sound to a PCM file for what is
// heard.

#include "UiFixture.h"

#include "playback/MpvEngine.h"
#include "support/MediaFiles.h"
#include "ui/settings/EqualizerPage.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/GainSlider.h"
#include "ui/widgets/ToggleSwitch.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The ten band gains in dB that the Rock chip is expected to set, from the lowest band to the
// highest.
const std::vector<double> kRock{4, 3, 1, 0, -1, -1, 0, 2, 3, 4};

std::vector<double> asVector(const EqBands& bands) {
    return {bands.begin(), bands.end()};
}

// A window with the program's navigator, the equalizer page pushed over a plain base.
struct ShownEqualizer {
    // The window is shown before it is waited on, so sliders have real sizes when tests turn
    // values into pixels. `page` is a QPointer so a test can see when closing the page deletes it.
    explicit ShownEqualizer(AppState& state) {
        window.resize(900, 760);
        nav = new Navigator(&window);
        nav->resize(900, 760);
        nav->setBase(new QWidget);
        window.show();
        page = new EqualizerPage(state);
        nav->push(page);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    Navigator* nav;
    QPointer<EqualizerPage> page;
};

// The gains the effect received in its last full pass over its bands.
std::vector<double> lastPass(const ScriptedEngine& engine) {
    // bandGains is a log of (band, gain) pairs, with one entry per band sent to the effect. The
    // last N entries, where N is the number of band centres, form the latest full pass. For
    // example, with 10 centres and 25 entries, entries 15 to 24 are returned. Fewer than N entries
    // gives an empty vector.
    const auto& gains = engine.bandGains;
    const size_t bands = engine.eqParameters.bandCentresHz.size();
    std::vector<double> out;
    if (gains.size() < bands) {
        return out;
    }
    for (size_t i = gains.size() - bands; i < gains.size(); ++i) {
        out.push_back(gains[i].second);
    }
    return out;
}

QStringList chipNames(const EqualizerPage& page, bool checkedOnly) {
    QStringList out;
    for (QPushButton* chip : page.presetChips()) {
        if (!checkedOnly || chip->isChecked()) {
            out << chip->text();
        }
    }
    return out;
}

// Returns nullptr when no chip has that text.
QPushButton* chip(const EqualizerPage& page, const QString& name) {
    for (QPushButton* c : page.presetChips()) {
        if (c->text() == name) {
            return c;
        }
    }
    return nullptr;
}

// Returns the point in the slider's centre column at the y that yOf gives for `value`, rounded to
// a pixel. In the tests below, values 60 and −30 give about +6 dB and −3 dB, so a slider value is
// a tenth of a dB.
QPoint pointFor(const GainSlider* slider, int value) {
    return QPoint(slider->width() / 2, static_cast<int>(std::lround(slider->yOf(value))));
}

TEST(EqualizerPage, GainTexts) {
    // A positive gain gets a '+' sign. Whole numbers have no decimal and others keep one. −0.04
    // rounds to "0" without a sign, and 0.26 rounds to "+0.3".
    const std::vector<std::pair<double, QString>> cases{
        {4.0, "+4"}, {0.0, "0"}, {-0.04, "0"}, {-1.5, "-1.5"}, {12.0, "+12"}, {-12.0, "-12"}, {0.26, "+0.3"}};
    for (const auto& [gain, text] : cases) {
        EXPECT_EQ(EqualizerPage::gainText(gain), text) << gain;
    }
}

TEST(EqualizerPage, OpensWithTheStoredBandsAndSwitchesTheEffect) {
    UiFixture ui;
    ui.bootstrap();
    const std::vector<double> stored{1, 2, 3, 4, 5, 6, 7, 8, 9, -12};
    // The bands and the off switch are written to preferences before the page opens, so the page
    // must read them back. These bands match no preset, so no chip is checked.
    runTask(ui.s().preferences().setEqBands(stored));
    runTask(ui.s().preferences().setEqEnabled(false));
    ShownEqualizer shown(ui.s());
    EqualizerPage& page = *shown.page;

    EXPECT_NE(findByText<QLabel>(&page, QStringLiteral("Equalizer")), nullptr);
    EXPECT_NE(findByText<QLabel>(&page, QStringLiteral("Enable equalizer")), nullptr);
    EXPECT_NE(findByText<QLabel>(&page, QStringLiteral("Applied to audio playback by this program")),
              nullptr);
    EXPECT_EQ(chipNames(page, false),
              (QStringList{"Flat", "Rock", "Bass Boost", "Vocal", "Electronic", "Classical"}));
    EXPECT_TRUE(chipNames(page, true).isEmpty()); // "Custom" has no chip
    for (int band = 0; band < EqualizerPage::bandCount; ++band) {
        EXPECT_DOUBLE_EQ(page.slider(band)->gainDb(), stored[static_cast<size_t>(band)]) << band;
        EXPECT_EQ(page.slider(band)->height(), EqualizerPage::sliderRowHeight);
        EXPECT_NE(findByText<QLabel>(&page, EqualizerPage::bandLabel(band)), nullptr) << band;
    }
    EXPECT_EQ(page.gainLabel(0)->text(), QStringLiteral("+1"));
    EXPECT_EQ(page.gainLabel(9)->text(), QStringLiteral("-12"));
    EXPECT_FALSE(page.enableSwitch()->isChecked());
    EXPECT_EQ(page.statusLine()->text(), QStringLiteral("Equalizer off"));

    QTest::mouseClick(page.enableSwitch(), Qt::LeftButton);
    EXPECT_TRUE(ui.s().preferences().eqEnabled());
    // The effect is fed asynchronously, so this waits until its last full pass equals the stored
    // bands.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastPass(*ui.scripted) == stored; }, 2000));
    EXPECT_TRUE(ui.scripted->equalizerEnabled());
    EXPECT_EQ(lastPass(*ui.scripted), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, -12}));
    EXPECT_TRUE(page.enableSwitch()->isChecked());
    EXPECT_EQ(page.statusLine()->text(), QStringLiteral("Preset: Custom · applied to current audio"));

    // The keyboard works the switch too.
    page.enableSwitch()->setFocus();
    // Space on the focused switch must turn the effect off as a click would, and the status line
    // must follow.
    QTest::keyClick(page.enableSwitch(), Qt::Key_Space);
    EXPECT_FALSE(ui.s().preferences().eqEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.scripted->equalizerEnabled(); }, 2000));
    EXPECT_EQ(page.statusLine()->text(), QStringLiteral("Equalizer off"));
}

TEST(EqualizerPage, AChipSetsThePresetSwitchesTheEffectOnAndMovesTheSliders) {
    UiFixture ui;
    ui.bootstrap();
    ShownEqualizer shown(ui.s());
    EqualizerPage& page = *shown.page;
    EXPECT_EQ(chipNames(page, true), QStringList{QStringLiteral("Flat")});
    ASSERT_FALSE(ui.s().preferences().eqEnabled());

    // One click stores the preset, switches the effect on and sets every band at once. The chosen
    // preset is also persisted under "eqPreset".
    QTest::mouseClick(chip(page, QStringLiteral("Rock")), Qt::LeftButton);
    EXPECT_EQ(ui.s().preferences().eqPreset(), QStringLiteral("Rock"));
    EXPECT_TRUE(ui.s().preferences().eqEnabled());
    EXPECT_EQ(asVector(ui.s().preferences().eqBands()), kRock);
    EXPECT_EQ(std::vector<double>(page.bands().begin(), page.bands().end()), kRock);
    EXPECT_DOUBLE_EQ(page.slider(0)->gainDb(), 4.0);
    EXPECT_EQ(page.gainLabel(0)->text(), QStringLiteral("+4"));
    EXPECT_EQ(page.gainLabel(3)->text(), QStringLiteral("0"));
    EXPECT_EQ(page.gainLabel(4)->text(), QStringLiteral("-1"));
    EXPECT_EQ(chipNames(page, true), QStringList{QStringLiteral("Rock")});
    EXPECT_EQ(page.statusLine()->text(), QStringLiteral("Preset: Rock · applied to current audio"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastPass(*ui.scripted) == kRock; }, 2000));
    EXPECT_EQ(ui.handler->eqBands(), kRock);
    EXPECT_EQ(ui.f->prefs->text(QStringLiteral("eqPreset")), QStringLiteral("Rock"));

    // Choosing the chosen chip again leaves it chosen.
    QTest::mouseClick(chip(page, QStringLiteral("Rock")), Qt::LeftButton);
    EXPECT_EQ(chipNames(page, true), QStringList{QStringLiteral("Rock")});
}

// The wheel over the band row belongs to the page: it leaves the gain, the preset and
// the switch as they were and goes on to the scrolling page.
TEST(EqualizerPage, TheWheelOverABandIsLeftToThePage) {
    UiFixture ui;
    ui.bootstrap();
    ShownEqualizer shown(ui.s());
    EqualizerPage& page = *shown.page;
    ASSERT_FALSE(ui.s().preferences().eqEnabled());
    GainSlider* slider = page.slider(3);
    // The wheel is aimed at the 0 dB point of band 3. None of the three deltas (one notch up, one
    // down, four up) may be accepted. An ignored wheel event goes on to the page's parent, which
    // scrolls.
    const QPoint at = pointFor(slider, 0);
    for (const int delta : {120, -120, 480}) {
        QWheelEvent wheel(QPointF(at), QPointF(slider->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
        EXPECT_FALSE(wheel.isAccepted()) << delta;
    }
    EXPECT_DOUBLE_EQ(slider->gainDb(), 0.0);
    EXPECT_FALSE(ui.s().preferences().eqEnabled());
    EXPECT_EQ(ui.s().preferences().eqPreset(), QStringLiteral("Flat"));
    EXPECT_EQ(chipNames(page, true), QStringList{QStringLiteral("Flat")});
    // No gain changed, so no apply is waiting either.
    EXPECT_FALSE(page.applyPending());
}

TEST(EqualizerPage, ADragWaitsForAPauseAndLettingGoAppliesAtOnce) {
    UiFixture ui;
    ui.bootstrap();
    // With Rock stored, band 5 starts at −1 dB, which the press at value −10 matches.
    runTask(ui.s().preferences().setEqPreset(QStringLiteral("Rock")));
    runTask(ui.s().preferences().setEqEnabled(false));
    ShownEqualizer shown(ui.s());
    EqualizerPage& page = *shown.page;
    GainSlider* khz = page.slider(5);
    ASSERT_EQ(chipNames(page, true), QStringList{QStringLiteral("Rock")});

    QTest::mousePress(khz, Qt::LeftButton, {}, pointFor(khz, -10));
    // The move to value 60 changes the page's bands and gain text at once, about +6 dB.
    // Preferences keep −1 dB and the effect stays off until the debounce runs out.
    QTest::mouseMove(khz, pointFor(khz, 60));
    const double dragged = page.bands()[5];
    EXPECT_NEAR(dragged, 6.0, 0.2);
    EXPECT_EQ(page.gainLabel(5)->text(), EqualizerPage::gainText(dragged));
    // Nothing reaches the state while the drag goes on...
    EXPECT_TRUE(page.applyPending());
    EXPECT_EQ(ui.s().preferences().eqBands()[5], -1.0);
    EXPECT_FALSE(ui.s().preferences().eqEnabled());
    // ...until it pauses for the debounce time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().preferences().eqBands()[5] == dragged; }, 2000));
    EXPECT_TRUE(khz->isSliderDown());
    EXPECT_EQ(ui.s().preferences().eqPreset(), QStringLiteral("Custom"));
    EXPECT_TRUE(ui.s().preferences().eqEnabled());

    QTest::mouseMove(khz, pointFor(khz, -30));
    const double final = page.bands()[5];
    EXPECT_NEAR(final, -3.0, 0.2);
    EXPECT_TRUE(page.applyPending());
    EXPECT_EQ(ui.s().preferences().eqBands()[5], dragged);
    // Letting go hands the bands to the state and on to the handler before anything else runs.
    QTest::mouseRelease(khz, Qt::LeftButton, {}, pointFor(khz, -30));
    EXPECT_FALSE(page.applyPending());
    EXPECT_EQ(ui.s().preferences().eqBands()[5], final);
    ASSERT_EQ(ui.handler->eqBands().size(), 10u);
    EXPECT_EQ(ui.handler->eqBands()[5], final);

    std::vector<double> expected = kRock;
    expected[5] = final;
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastPass(*ui.scripted) == expected; }, 2000));
    EXPECT_TRUE(ui.scripted->equalizerEnabled());
    EXPECT_TRUE(chipNames(page, true).isEmpty());
    EXPECT_TRUE(page.enableSwitch()->isChecked());
    EXPECT_EQ(page.statusLine()->text(), QStringLiteral("Preset: Custom · applied to current audio"));
    EXPECT_EQ(ui.f->prefs->text(QStringLiteral("eqPreset")), QStringLiteral("Custom"));
    EXPECT_EQ(ui.f->prefs->boolean(QStringLiteral("eqEnabled")), true);

    // A press without a move changes nothing.
    const size_t passes = ui.scripted->bandGains.size();
    // The press lands on the slider's current value and does not move, so nothing is pending and
    // no new effect pass is logged.
    QTest::mouseClick(khz, Qt::LeftButton, {},
                      QPoint(khz->width() / 2, static_cast<int>(khz->yOf(khz->value()))));
    EXPECT_FALSE(page.applyPending());
    EXPECT_EQ(ui.s().preferences().eqBands()[5], final);
    EXPECT_EQ(ui.scripted->bandGains.size(), passes);
}

TEST(EqualizerPage, KeysWaitForAPauseAndClosingDropsTheChangeStillWaiting) {
    UiFixture ui;
    ui.bootstrap();
    ShownEqualizer shown(ui.s());
    GainSlider* bass = shown.page->slider(0);
    bass->setFocus();
    // The Up key steps by 0.5 dB. The debounce then carries it to preferences.
    QTest::keyClick(bass, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(shown.page->bands()[0], 0.5);
    EXPECT_TRUE(shown.page->applyPending());
    EXPECT_EQ(ui.s().preferences().eqBands()[0], 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().preferences().eqBands()[0] == 0.5; }, 2000));

    // PageUp adds 3 dB, taking 0.5 dB to 3.5 dB. This change is left pending when Escape closes
    // the page.
    QTest::keyClick(bass, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(shown.page->bands()[0], 3.5);
    ASSERT_TRUE(shown.page->applyPending());
    QTest::keyClick(shown.nav, Qt::Key_Escape); // closes the page
    ASSERT_EQ(shown.nav->depth(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.page.isNull(); }, 2000));
    // Closing drops the pending 3.5 dB, so preferences and the stored "eqBands" text still hold
    // 0.5 dB.
    EXPECT_EQ(ui.s().preferences().eqBands()[0], 0.5);
    EXPECT_EQ(ui.f->prefs->text(QStringLiteral("eqBands")),
              QStringLiteral("0.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0"));
}

// The page's change is heard: a 1 kHz tone played after the 1k slider went to the top
// comes out 12 dB louder from libmpv's equalizer.
TEST(EqualizerPage, ASliderChangeIsHeardFromThePlayer) {
    // libmpv writes raw 48 kHz mono signed 16-bit PCM with no wave header to out.pcm, so its
    // samples can be compared with the input tone directly.
    constexpr int rate = 48000;
    QTemporaryDir dir;
    const QString pcm = dir.filePath(QStringLiteral("out.pcm"));
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    const QByteArray wav = makeWav(rate, 1, rate, 1000);
    {
        QFile file(tone);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wav);
    }
    MpvEngine::Options options;
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), pcm},
                          {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")},
                          {QStringLiteral("audio-format"), QStringLiteral("s16")},
                          {QStringLiteral("audio-channels"), QStringLiteral("mono")},
                          {QStringLiteral("audio-samplerate"), QString::number(rate)}};
    {
        // `engine` is only read while the handler still exists. The handler is reset once the page
        // and state are gone, and the output file is complete only after that.
        auto* engine = new MpvEngine(options);
        auto handler = std::make_unique<VidovaDodozaRazaruv>(engine);
        {
            // The state and the page live in this inner scope, so they are destroyed before the
            // handler they are attached to.
            StateFixture f;
            f.state->attachPlayback(handler.get(), nullptr);
            runTask(f.state->bootstrap());
            ShownEqualizer shown(*f.state);
            GainSlider* khz = shown.page->slider(5);
            QTest::mousePress(khz, Qt::LeftButton, {}, pointFor(khz, 0));
            // A move above the slider's top clamps to the +12 dB maximum. The release then applies
            // it at once.
            QTest::mouseMove(khz, QPoint(khz->width() / 2, 0)); // past the top: +12 dB
            QTest::mouseRelease(khz, Qt::LeftButton, {}, QPoint(khz->width() / 2, 0));
            EXPECT_DOUBLE_EQ(f.state->preferences().eqBands()[5], 12.0);
            EXPECT_TRUE(f.state->preferences().eqEnabled());
            // Playback starts only after the engine reports the equalizer on with band 5 at 1000
            // Hz and a gain of 12, so the whole tone is filtered.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return engine->equalizerEnabled() &&
                           engine->equalizerFilterChain().contains(
                               QStringLiteral("@rzeq5:lavfi-equalizer=f=1000:t=o:w=1:g=12"));
                },
                5000))
                << engine->equalizerFilterChain().toStdString();
            TrackFields fields;
            fields.id = QStringLiteral("tone");
            fields.title = QStringLiteral("Tone");
            fields.pathOrUri = tone;
            runTask(handler->playTracks({Track(fields)}, {}, 0));
            // Waiting for Completed means the whole tone has been written to the PCM file.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return engine->processingState() == ProcessingState::Completed; }, 20000));
        }
        handler.reset(); // the output file is complete once the player is gone
    }
    QFile file(pcm);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    std::vector<qint16> out(static_cast<size_t>(data.size() / 2));
    std::memcpy(out.data(), data.constData(), out.size() * 2);
    // The input samples are read from the WAV bytes after the first 44 bytes, which the code takes
    // as the header.
    std::vector<qint16> in(static_cast<size_t>((wav.size() - 44) / 2));
    std::memcpy(in.data(), wav.constData() + 44, in.size() * 2);
    // `first` is the index of the first non-zero output sample. It aligns the output with the
    // input past any silence the player writes first.
    const auto first = std::find_if(out.begin(), out.end(), [](qint16 v) { return v != 0; }) - out.begin();
    // 4800 samples (0.1 s at 48 kHz) are skipped on both sides, so the filter has settled. Then
    // 24000 samples (0.5 s) are compared, and the assertion makes sure the output is long enough
    // for that.
    const size_t window = 24000;
    ASSERT_GT(out.size(), static_cast<size_t>(first) + 4800 + window);
    const auto rms = [](const std::vector<qint16>& s, size_t from, size_t count) {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) {
            sum += static_cast<double>(s[i]) * s[i];
        }
        return std::sqrt(sum / static_cast<double>(count));
    };
    // The gain in dB is 20·log10 of the RMS ratio. An output about 3.98 times louder than the
    // input gives 12 dB, and the result must fall within 0.5 dB of that.
    const double gain =
        20.0 * std::log10(rms(out, static_cast<size_t>(first) + 4800, window) / rms(in, 4800, window));
    EXPECT_NEAR(gain, 12.0, 0.5);
}

} // namespace
