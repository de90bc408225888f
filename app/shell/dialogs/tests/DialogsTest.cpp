/*
 * Works the options sheet, the About box and the shell around them with simulated clicks and keys,
 * and compares what they show with what the settings hold. One fixture builds only the sheet: a
 * test stores values, opens the sheet, operates its controls and reads the settings file again
 * through a separate object. The other fixture starts the whole application inside a temporary
 * environment and opens the dialogs by menu command or key. The lines of the About box are also
 * tested alone, from facts made up in the test. Both fixtures share one QApplication, created when
 * first needed.
 */
#include "AboutBox.h"
#include "AmbrelParts.h"
#include "Application.h"
#include "AudioMeasure.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "EngineState.h"
#include "HotKeys.h"
#include "MainWindow.h"
#include "Menus.h"
#include "Notifier.h"
#include "OptionsRecord.h"
#include "OptionsSheet.h"
#include "Paths.h"
#include "ResourceLibrary.h"
#include "Settings.h"
#include "SpeechOutput.h"
#include "SpeechTestSupport.h"
#include "TestEnvironment.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// Creates the QApplication on the first call and leaves an existing one alone. It is not deleted
// between tests, because later fixtures go on using it.
void ensure_widgets()
{
    // Static, because QApplication takes argc by reference and needs it and argv to stay valid for
    // as long as it exists.
    static int argc = 1;
    static char name[] = "shell_dialog_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// Pictures for a reviewer, kept in the build tree.
void save_screenshot(QWidget& widget, QString const& name)
{
    // The directory may already exist, which mkpath() accepts. The result of saving is not
    // checked, so a picture that cannot be written does not fail a test.
    QDir().mkpath(AMBREL_ARTEFACTS_DIR);
    widget.grab().save(QString(AMBREL_ARTEFACTS_DIR) + "/" + name + ".png");
}

// Gives an empty string for a widget without an accessible interface too, so the callers' checks
// for empty text catch both a missing interface and a missing name.
QString accessible_text(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(kind) : QString();
}

// The widgets of `root` that Tab reaches, in the order it reaches them.
QStringList tab_order(QWidget* root)
{
    // The focus chain is a ring through the whole window. The walk therefore ends when it comes
    // back to root, and it passes widgets outside root, which the isAncestorOf() test drops.
    QStringList names;
    QWidget* first = root->nextInFocusChain();
    for (QWidget* widget = first; widget && widget != root; widget = widget->nextInFocusChain()) {
        // Visibility is judged relative to root, so the answer does not depend on whether root's
        // own parents are shown. Disabled widgets are left out, as Tab skips them.
        if (widget->isVisibleTo(root) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && root->isAncestorOf(widget))
            names << widget->objectName();
    }
    return names;
}

// A check box or radio button reacts to clicks on its box and text only, which a wide button's
// centre may miss.
void click(QAbstractButton* button)
{
    // Eight pixels from the left edge at half height lands on the indicator when the layout runs
    // left to right.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// The centre of a slider's thumb.
QPoint thumb_centre(QSlider* slider)
{
    // QSlider's own initStyleOption() is protected, so the fields the style needs to place the
    // thumb are copied by hand. The result is in the slider's coordinates, as QTest's mouse
    // functions expect.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Made before any other member, so that widgets have their application.
struct WidgetApplication {
    WidgetApplication() { ensure_widgets(); }
};

// An options sheet over the user's settings file, speaking into files.
class OptionsSheetTest : public ::testing::Test {
protected:
    // The library is loaded before open(), whose sheet fetches its dialog templates from it. A
    // constructor cannot use ASSERT, so a failed load is only recorded here.
    OptionsSheetTest() { EXPECT_TRUE(library.load()); }

    // The user's settings before the sheet opens, on top of the installed defaults.
    void store(std::initializer_list<std::pair<char const*, uint32_t>> values)
    {
        // The defaults go in first and the test's values are written after them, so a test names
        // only the options it cares about. Call this before open(), which reads the settings into
        // the record.
        Settings::user().copy_missing_values(Settings::defaults(), "Options");
        for (auto [name, value] : values)
            EXPECT_TRUE(Settings::user().write_dword("Options", name, value, CreateKey::IfMissing));
    }
    OptionsSheet& open()
    {
        // The record is filled first, because both the speech output and the sheet are built on
        // it.
        options.load();
        // Speech goes into numbered files under "speech", and its messages go to the counter, on
        // which a test can wait for the end of speaking.
        speech = std::make_unique<SpeechOutput>(
            options, MessageQueue(&counter), make_file_audio_device(environment.path("speech"), true));
        EXPECT_TRUE(speech->start());
        // The sheet works on this fixture's record, so a test can look at options for the live
        // value and at reloaded() for the stored one. The callback uses the library member, which
        // must outlive the sheet.
        sheet = std::make_unique<OptionsSheet>(
            options, Settings::user(), *speech,
            [this](int number) { return library.dialog_template(number); }, nullptr);
        sheet->resize(360, 480);
        sheet->show();
        return *sheet;
    }
    template<typename T> T* find(QString const& name)
    {
        // A missing widget is recorded as a failure and null is returned, but the test goes on. A
        // caller that cannot continue without the widget has to assert on the result.
        T* found = sheet->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    void show_page(QString const& page)
    {
        // The events are processed so that the new page is shown and laid out before a test clicks
        // at positions on it.
        QWidget* widget = find<QWidget>(page);
        sheet->tabs()->setCurrentWidget(widget);
        QCoreApplication::processEvents();
    }
    // The options as the next start reads them from the settings file.
    OptionsRecord reloaded()
    {
        // A second Settings object on the same file sees only what has been written out, so a
        // change that reached just the live record would not pass.
        Settings file(Settings::user().file());
        OptionsRecord record;
        record.load(file, nullptr);
        return record;
    }

    // Members are destroyed from the bottom up: the sheet goes first, then the speech output, then
    // the record and library they were given. Keep this order when adding members.
    WidgetApplication application;
    ambrel::testing::TestEnvironment environment;
    ambrel::testing::MessageCounter counter;
    ResourceLibrary library;
    OptionsRecord options;
    std::unique_ptr<SpeechOutput> speech;
    std::unique_ptr<OptionsSheet> sheet;
};

} // namespace

TEST_F(OptionsSheetTest, ShowsSixPagesInTabOrderWithTheStoredOptions)
{
    // The values differ between the options, so a control wired to the wrong one shows up. The
    // help speed is not stored here and still has to appear as 180.
    store({ { "MsgSelectedVoice", 5 }, { "MsgVoicePitch", 80 }, { "MsgVoiceRate", 240 },
        { "HelpSelectedVoice", 8 }, { "HeaderOption", 3 }, { "NavigationOption", 2 }, { "PlaybackOption", 1 },
        { "OptionWord1", 0x37 } });
    OptionsSheet& shown = open();
    EXPECT_EQ(shown.windowTitle(), "Options");
    QTabWidget* tabs = shown.tabs();
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
    QStringList pages, titles;
    for (int i = 0; i < tabs->count(); ++i) {
        pages << tabs->widget(i)->objectName();
        // The tab text contains an ampersand that marks the shortcut letter, which is removed to
        // compare the plain title.
        titles << tabs->tabBar()->tabText(i).remove('&');
    }
    EXPECT_EQ(pages,
        QStringList(
            { "ttsPage", "listenPage", "headerPage", "navigationPage", "playbackPage", "generalPage" }));
    EXPECT_EQ(titles, QStringList({ "TTS", "Listen", "Header", "Navigation", "Playback", "General" }));

    // Both lists must hold the same names in the same order, because the stored voice is a
    // position in the list, counted from 0.
    for (auto prefix : { "msg", "help" }) {
        QComboBox* voices = find<QComboBox>(QString(prefix) + "Voice");
        ASSERT_TRUE(voices);
        QStringList names;
        for (int i = 0; i < voices->count(); ++i)
            names << voices->itemText(i);
        EXPECT_EQ(names,
            QStringList({ "Dennis", "Frank", "Harry", "Paul", "Betty", "Kit", "Rita", "Ursula", "Wendy" }));
    }
    // Stored voice 5 is the sixth name, Kit, and 8 is the ninth and last, Wendy.
    EXPECT_EQ(find<QComboBox>("msgVoice")->currentText(), "Kit");
    EXPECT_EQ(find<QComboBox>("helpVoice")->currentText(), "Wendy");
    QSlider* pitch = find<QSlider>("msgPitch");
    QSlider* speed = find<QSlider>("msgSpeed");
    // The limits are checked together with the value, since a slider moves a value outside its
    // range to the nearest limit: a stored speed of 240 survives only because it lies within 150
    // to 350.
    EXPECT_EQ(std::tuple(pitch->minimum(), pitch->maximum(), pitch->value()), std::tuple(1, 100, 80));
    EXPECT_EQ(std::tuple(speed->minimum(), speed->maximum(), speed->value()), std::tuple(150, 350, 240));
    // The label texts end in two spaces, which are part of the comparison.
    EXPECT_EQ(find<QLabel>("msgPitchLabel")->text(), "Pitch: 80%  ");
    EXPECT_EQ(find<QLabel>("msgSpeedLabel")->text(), "Speed: 240 wpm  ");
    EXPECT_EQ(find<QLabel>("helpSpeedLabel")->text(), "Speed: 180 wpm  ");

    EXPECT_TRUE(find<QCheckBox>("listenBeep")->isChecked());
    QStringList checked;
    // The checked buttons of three groups are gathered in one list, so the comparison proves both
    // that the stored choice is on and that its neighbours are off. Header 3, navigation 2 and
    // playback 1 give exactly three names.
    for (auto name : { "header1", "header2", "header3", "header4", "navigation1", "navigation2", "playback1",
             "playback2" }) {
        if (find<QRadioButton>(name)->isChecked())
            checked << name;
    }
    EXPECT_EQ(checked, QStringList({ "header3", "navigation2", "playback1" }));
    EXPECT_TRUE(find<QCheckBox>("sentMailFooter")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("includeOriginal")->isChecked());
    // ClearType is shown greyed and never set from the option, which stays as loaded.
    QCheckBox* clear_type = find<QCheckBox>("clearType");
    EXPECT_FALSE(clear_type->isEnabled());
    EXPECT_FALSE(clear_type->isChecked());
    EXPECT_TRUE(options.clear_type());

    // Each page is made current and its events are processed before the picture is taken. For i =
    // 0 the name is "options-1-ttsPage".
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        save_screenshot(shown, "options-" + QString::number(i + 1) + "-" + pages[i]);
    }
}

TEST_F(OptionsSheetTest, StoredValueOutsideAPageLeavesItsButtonsClear)
{
    // The header buttons stand for 1 to 4 and the playback buttons for 1 and 2, so 7 lies above
    // one range and 0 below the other.
    store({ { "HeaderOption", 7 }, { "PlaybackOption", 0 } });
    open();
    for (auto name : { "header1", "header2", "header3", "header4", "playback1", "playback2" })
        EXPECT_FALSE(find<QRadioButton>(name)->isChecked()) << name;
    // Choosing one then stores it.
    show_page("headerPage");
    // The choice replaces the stored 7 with 2, so a value outside the range does not keep the
    // group from working.
    click(find<QRadioButton>("header2"));
    EXPECT_EQ(reloaded().header_option(), 2u);
}

TEST_F(OptionsSheetTest, NewVoiceResetsItsPitchTo50)
{
    // Message voice 3 is Paul and the next name is Betty, number 4. Neither pitch starts at 50, so
    // a reset can be told from a value that was there before.
    store({ { "MsgSelectedVoice", 3 }, { "MsgVoicePitch", 80 }, { "HelpSelectedVoice", 4 },
        { "HelpVoicePitch", 20 } });
    open();
    QComboBox* voices = find<QComboBox>("msgVoice");
    voices->setFocus();
    // A key on the closed list chooses the next speaker, as a choice from the open list does.
    QTest::keyClick(voices, Qt::Key_Down);
    EXPECT_EQ(voices->currentText(), "Betty");
    EXPECT_EQ(find<QSlider>("msgPitch")->value(), 50);
    EXPECT_EQ(find<QLabel>("msgPitchLabel")->text(), "Pitch: 50%  ");
    // Read from the file, which shows that the reset pitch was stored along with the new voice and
    // not merely displayed.
    OptionsRecord stored = reloaded();
    EXPECT_EQ(stored.msg_selected_voice(), 4u);
    EXPECT_EQ(stored.msg_voice_pitch(), 50u);
    // The other voice keeps its own.
    EXPECT_EQ(stored.help_voice_pitch(), 20u);
    EXPECT_EQ(find<QLabel>("helpPitchLabel")->text(), "Pitch: 20%  ");
}

TEST_F(OptionsSheetTest, SliderLabelAndOptionChangeOnlyWhenTheDragEnds)
{
    store({ { "MsgVoiceRate", 180 } });
    open();
    QSlider* speed = find<QSlider>("msgSpeed");
    QLabel* label = find<QLabel>("msgSpeedLabel");
    // Taken before the press, because the thumb moves away from this point during the drag.
    QPoint const start = thumb_centre(speed);
    // The press has to hit the thumb: a press beside it would not begin a drag. The button stays
    // down through both moves.
    QTest::mousePress(speed, Qt::LeftButton, {}, start);
    QTest::mouseMove(speed, start + QPoint(speed->width() / 3, 0));
    QTest::mouseMove(speed, start + QPoint(speed->width() / 2, 0));
    ASSERT_TRUE(speed->isSliderDown());
    // During a drag sliderPosition() follows the thumb, so it tells where the value should end up
    // after the release.
    int const dragged_to = speed->sliderPosition();
    // Without real movement the three checks for 180 below would pass without proving anything.
    ASSERT_GT(dragged_to, 180);
    // The label, the live record and the file must all still hold the old speed while the button
    // is down.
    EXPECT_EQ(label->text(), "Speed: 180 wpm  ");
    EXPECT_EQ(options.msg_voice_rate(), 180u);
    EXPECT_EQ(reloaded().msg_voice_rate(), 180u);

    // Released at the point of the last move, so the final value must equal the position noted
    // during the drag.
    QTest::mouseRelease(speed, Qt::LeftButton, {}, start + QPoint(speed->width() / 2, 0));
    EXPECT_EQ(speed->value(), dragged_to);
    EXPECT_EQ(label->text(), QString("Speed: %1 wpm  ").arg(dragged_to));
    EXPECT_EQ(reloaded().msg_voice_rate(), uint32_t(dragged_to));

    // A step with the keys is not a drag: it counts at once.
    QSlider* pitch = find<QSlider>("helpPitch");
    pitch->setFocus();
    // No mouse button is involved, so there is no release to wait for: the label and the file must
    // show 60 right after the key.
    QTest::keyClick(pitch, Qt::Key_PageUp);
    EXPECT_EQ(find<QLabel>("helpPitchLabel")->text(), "Pitch: 60%  ");
    EXPECT_EQ(reloaded().help_voice_pitch(), 60u);
}

TEST_F(OptionsSheetTest, EachChangeIsStoredAtOnceAndReadAtTheNextStart)
{
    // 0x05 has two bits set, the listen beep and ClearType. The beep click therefore switches an
    // option off, while the footer and the original message are switched on.
    store({ { "OptionWord1", 0x05 }, { "HeaderOption", 1 }, { "NavigationOption", 1 },
        { "PlaybackOption", 1 }, { "HelpSelectedVoice", 4 }, { "HelpVoiceRate", 180 } });
    open();
    // One control to click and the condition its option must meet afterwards. The same condition
    // is applied to the live record and to the record read back from the file.
    struct Case {
        char const* page;
        char const* control;
        std::function<bool(OptionsRecord const&)> stored;
    };
    Case const cases[] = {
        { "listenPage", "listenBeep", [](auto const& o) { return !o.listen_beep(); } },
        { "headerPage", "header4", [](auto const& o) { return o.header_option() == 4; } },
        { "navigationPage", "navigation2", [](auto const& o) { return o.navigation_option() == 2; } },
        { "playbackPage", "playback2", [](auto const& o) { return o.playback_option() == 2; } },
        { "generalPage", "sentMailFooter", [](auto const& o) { return o.sent_mail_footer(); } },
        { "generalPage", "includeOriginal", [](auto const& o) { return o.include_original(); } },
        // Greyed: a click changes nothing.
        { "generalPage", "clearType", [](auto const& o) { return o.clear_type(); } },
    };
    // The cases build on each other: nothing is reset between them, so the final check sees the
    // sum of all the clicks. The page is shown first, so that the click meets a visible control.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.control);
        show_page(c.page);
        click(find<QAbstractButton>(c.control));
        EXPECT_TRUE(c.stored(options));
        EXPECT_TRUE(c.stored(reloaded()));
    }
    show_page("ttsPage");
    // Up moves the help voice from 4 to 3, which also sets its pitch to 50. End takes the speed to
    // the slider's maximum, 350.
    QTest::keyClick(find<QComboBox>("helpVoice"), Qt::Key_Up);
    QTest::keyClick(find<QSlider>("helpSpeed"), Qt::Key_End);

    // Reading after the close would also reveal a sheet that wrote old values back on its way out.
    sheet->close();
    OptionsRecord next = reloaded();
    // The whole word is compared, so a stray bit fails too: the beep bit is gone, ClearType is as
    // it was and two bits are new.
    EXPECT_EQ(next.option_word1(), uint32_t(SENT_MAIL_FOOTER_BIT | CLEAR_TYPE_BIT | INCLUDE_ORIGINAL_BIT));
    EXPECT_EQ(std::tuple(next.header_option(), next.navigation_option(), next.playback_option()),
        std::tuple(4u, 2u, 2u));
    EXPECT_EQ(std::tuple(next.help_selected_voice(), next.help_voice_pitch(), next.help_voice_rate()),
        std::tuple(3u, 50u, 350u));
}

TEST_F(OptionsSheetTest, TestSpeaksTheSampleInTheChosenVoice)
{
    // The two voices sit at opposite ends of both ranges, pitch 100 against 1 and speed 350
    // against 150, so that the recordings differ clearly enough to measure.
    store({ { "MsgSelectedVoice", 5 }, { "MsgVoicePitch", 100 }, { "MsgVoiceRate", 350 },
        { "HelpSelectedVoice", 2 }, { "HelpVoicePitch", 1 }, { "HelpVoiceRate", 150 } });
    open();
    // Switched on before the buttons are pressed, because the commands sent to the engine are read
    // from the log. The call toggles, so it relies on logging being off at this point.
    speech->toggle_logging();
    // Pressed one after the other, both are spoken: nothing stops the first.
    QTest::mouseClick(find<QPushButton>("msgTest"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("helpTest"), Qt::LeftButton);
    // Speaking goes on after the clicks have returned, so the log and the recordings are read only
    // after this wait.
    ASSERT_TRUE(counter.wait_done(1));
    QString const log = ambrel::testing::read_text(SpeechOutput::log_path());
    // The speed is passed on unchanged, but the pitch is converted: 100% is sent as 352 and 1% as
    // 1.
    EXPECT_TRUE(log.contains("Say - [:name Kit] [:dv ap 352] [:rate 350] This is the Kit voice\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Say - [:name Harry] [:dv ap 1] [:rate 150] This is the Harry voice\n"));

    // The files are numbered in the order of speaking, so the first belongs to the message voice.
    auto kit = ambrel::testing::read_wav(environment.path("speech/speech-0001.wav").toStdString());
    auto harry = ambrel::testing::read_wav(environment.path("speech/speech-0002.wav").toStdString());
    ASSERT_GT(kit.seconds(), 0.5);
    ASSERT_GT(harry.seconds(), 0.5);
    // A level above 300 rules out a file that has the right length but holds only silence.
    EXPECT_GT(ambrel::testing::rms(kit.samples.data(), kit.samples.size()), 300);
    // The voice commands reached the engine: the same sentence, faster and higher.
    EXPECT_LT(kit.seconds(), harry.seconds());
    // The factor of 1.5 leaves room for the natural difference between the voices, so that the
    // check rests on the pitch commands.
    EXPECT_GT(ambrel::testing::median_f0(kit), ambrel::testing::median_f0(harry) * 1.5);
}

TEST_F(OptionsSheetTest, EveryControlIsNamedForScreenReadersAndTabsInLayoutOrder)
{
    open();
    for (int i = 0; i < sheet->tabs()->count(); ++i) {
        QWidget* page = sheet->tabs()->widget(i);
        sheet->tabs()->setCurrentIndex(i);
        // The search goes through all levels below the page, so focusable widgets nested inside a
        // control need a name and a description as well.
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!(widget->focusPolicy() & Qt::TabFocus))
                continue;
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_FALSE(accessible_text(widget, QAccessible::Name).isEmpty());
            EXPECT_FALSE(accessible_text(widget, QAccessible::Description).isEmpty());
        }
    }
    // These two lie outside the pages and are missed by the loop above.
    for (auto name : { "done", "optionsTabs" })
        EXPECT_FALSE(accessible_text(find<QWidget>(name), QAccessible::Name).isEmpty()) << name;
    // A slider's label is rewritten with its value; the slider's name says what it sets.
    EXPECT_EQ(accessible_text(find<QWidget>("msgPitch"), QAccessible::Name), "Message voice pitch");

    struct Order {
        char const* page;
        QStringList controls;
    };
    // The ClearType box is absent from the general page's list because it is disabled, and
    // tab_order() leaves disabled widgets out.
    Order const orders[] = {
        { "ttsPage",
            { "msgVoice", "msgPitch", "msgSpeed", "msgTest", "helpVoice", "helpPitch", "helpSpeed",
                "helpTest" } },
        { "listenPage", { "listenBeep" } },
        { "headerPage", { "header1", "header2", "header3", "header4" } },
        { "navigationPage", { "navigation1", "navigation2" } },
        { "playbackPage", { "playback1", "playback2" } },
        { "generalPage", { "sentMailFooter", "includeOriginal" } },
    };
    for (Order const& order : orders) {
        SCOPED_TRACE(order.page);
        show_page(order.page);
        EXPECT_EQ(tab_order(find<QWidget>(order.page)), order.controls);
    }
    // The page's keys: Alt and the underlined letter.
    show_page("ttsPage");
    // The keys are sent to the sheet and not to the target, so the shortcut has to find it: Alt+O
    // moves the focus within the page and Alt+G switches to another tab.
    QTest::keyClick(sheet.get(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(find<QWidget>("helpVoice")->hasFocus());
    QTest::keyClick(sheet.get(), Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(sheet->tabs()->currentWidget()->objectName(), "generalPage");
}

TEST(AboutLines, SayWhatCouldBeRead)
{
    // Every fact is known here. The other sets are copies with one or two facts changed, so a
    // difference in the lines can be traced to that change.
    AboutFacts full;
    full.application_version = "0.1.0";
    full.resource_version = "0.1.0";
    full.recogniser = AboutFacts::Recogniser { "2.0", "1.2", 1145916750 };
    full.transfer_file = "/usr/share/ambrel/transf_i19.bin";
    AboutFacts nothing_known = full;
    nothing_known.resource_version.clear();
    nothing_known.transfer_file.reset();
    AboutFacts no_recogniser = full;
    no_recogniser.recogniser.reset();
    AboutFacts handheld_path = full;
    // The path has single backslashes once the escapes are read. Only its last part may be shown,
    // although a backslash does not separate directories on Linux.
    handheld_path.transfer_file = "\\Program Files\\Orvane\\transf_i22.bin";

    struct Case {
        char const* name;
        AboutFacts facts;
        QStringList lines;
    };
    // Unknown facts are treated differently. A missing resource version keeps its line with "Not
    // Known", a missing transfer file drops its line, and a missing recogniser ends the list after
    // three lines even though the transfer file is known.
    Case const cases[] = {
        { "everything", full,
            { "Application Version: V 03.00 0.1.0", "Resource DLL Version: 0.1.0", "WR Engine Version: 2.0",
                "WR DLL Version: 1.2", "WR Model ID: 1145916750", "Transfer File: transf_i19.bin" } },
        { "no resource version, no transfer file", nothing_known,
            { "Application Version: V 03.00 0.1.0", "Resource DLL Version: Not Known",
                "WR Engine Version: 2.0", "WR DLL Version: 1.2", "WR Model ID: 1145916750" } },
        { "recogniser versions unread end the list", no_recogniser,
            { "Application Version: V 03.00 0.1.0", "Resource DLL Version: 0.1.0",
                "Did not read versions" } },
        { "a backslash path", handheld_path,
            { "Application Version: V 03.00 0.1.0", "Resource DLL Version: 0.1.0", "WR Engine Version: 2.0",
                "WR DLL Version: 1.2", "WR Model ID: 1145916750", "Transfer File: transf_i22.bin" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(about_lines(c.facts), c.lines);
    }
}

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // The old value is read in the initialiser list, before the body overwrites it. Only the
    // pointer to the name is kept, so the name must outlive the object, as a literal does.
    ScopedVariable(char const* name, QByteArray const& value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // qgetenv() gives a null array for a variable that was not set and an empty one for a
        // variable set to nothing, so an unset variable ends up unset again.
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }
    QByteArray const& saved() const { return m_saved; }

private:
    char const* m_name;
    QByteArray m_saved;
};

// The whole application, with the real recogniser hearing silence and speech going into files.
class DialogCommandTest : public ::testing::Test {
protected:
    // The variables are set in the initialiser list, so they are in place before the body starts
    // the application. They use environment, which is declared above them and therefore exists
    // already.
    DialogCommandTest()
        : m_speech_out("AMBREL_SPEECH_OUT", environment.path("speech").toUtf8())
        , m_fast("AMBREL_AUDIO_FAST", "1")
        , m_library_dir("AMBREL_LIB_DIR", environment.path("lib").toUtf8())
        , m_capture("HARKWELL_CAPTURE_FILES", environment.path("capture").toUtf8())
        , m_capture_fast("HARKWELL_AUDIO_FAST", "1")
        , m_playback("HARKWELL_PLAYBACK_DIR", environment.path("playback").toUtf8())
        , m_runtime("HARKWELL_RUNTIME_DIR", environment.path("harkwell").toUtf8())
        , m_state("HARKWELL_STATE_DIR", environment.path("harkwell").toUtf8())
    {
        ensure_widgets();
        QDir().mkpath(environment.path("lib"));
        QDir().mkpath(environment.path("capture"));
        // Only these two libraries are linked into the temporary directory, from the one
        // AMBREL_LIB_DIR named before the fixture replaced it. The tests therefore have to be
        // started with that variable set.
        for (QString const& name : { QString(ResourceLibrary::FILE_NAME), QString("libharkwell.so") })
            QFile::link(
                QString::fromUtf8(m_library_dir.saved()) + "/" + name, environment.path("lib/") + name);
        // The pages are written before the application starts. Each contains only its own name;
        // header.html is the page to which the dialogs return.
        for (auto name : { "start.html", "header.html" }) {
            QString const path = user_data_dir() + "/pages/" + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("<html><body><!notalk>") + name + "<!talk></body></html>\n");
        }
        parts = std::make_unique<AmbrelParts>();
        shell = std::make_unique<Application>(*parts);
        EXPECT_TRUE(shell->initialise());
        pump();
    }
    ~DialogCommandTest() override
    {
        // The shell goes before the parts it was built on. Both are released here because the
        // variables, declared last, are restored before the other members are destroyed: otherwise
        // the application would shut down with the old environment.
        shell.reset();
        parts.reset();
    }
    void pump()
    {
        // Several rounds, so that events posted by the handlers of earlier ones are delivered too.
        // The number is fixed, so a handler that keeps posting cannot hold up the test.
        for (int round = 0; round < 10; ++round)
            QCoreApplication::sendPostedEvents();
    }
    CommandBar& bar() { return shell->window()->command_bar(); }
    EngineState& state() { return parts->dialog_engine()->arrange_state(); }
    // The Tools item as the user chooses it.
    void choose(int command)
    {
        // A failed assertion here leaves only this function, so the callers check afterwards that
        // the dialog exists.
        QList<QAction*> actions = bar().actions_of(command);
        ASSERT_FALSE(actions.isEmpty());
        actions.first()->trigger();
        pump();
    }

    ambrel::testing::TestEnvironment environment;
    RecordingNotifier notices;
    std::unique_ptr<AmbrelParts> parts;
    std::unique_ptr<Application> shell;

private:
    ScopedVariable m_speech_out;
    ScopedVariable m_fast;
    ScopedVariable m_library_dir;
    ScopedVariable m_capture;
    ScopedVariable m_capture_fast;
    ScopedVariable m_playback;
    ScopedVariable m_runtime;
    ScopedVariable m_state;
};

} // namespace

TEST_F(DialogCommandTest, AboutListsTheVersionsAndResumesAtTheHeaderWhenClosed)
{
    shell->menus()->set_menu_state(true);
    ASSERT_TRUE(bar().is_enabled(cmd::ABOUT));
    // Cleared so that finding it set after the box has closed proves that closing resumed the
    // dialogue.
    state().dialogue_active = false;
    choose(cmd::ABOUT);
    AboutBox* about = shell->about_box();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(shell->hot_keys()->blocked());
    auto* list = about->findChild<QListWidget*>("versions");
    ASSERT_TRUE(list);
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    // The setting holds a path, while the box shows only the file name, so the expected text is
    // shortened in the same way.
    QString const transform
        = QFileInfo(*Settings::user().read_string("VoiceConfig", "TransferFile")).fileName();
    // Stops the test unless there are six lines, as they are picked by index below.
    ASSERT_EQ(lines.size(), 6) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], "Application Version: V 03.00 " + parts->options().version());
    EXPECT_EQ(lines[1], "Resource DLL Version: " + shell->resources().version());
    EXPECT_EQ(lines.mid(2, 2), QStringList({ "WR Engine Version: 2.0", "WR DLL Version: 1.2" }));
    EXPECT_TRUE(lines[4].startsWith("WR Model ID: "));
    EXPECT_EQ(lines[5], "Transfer File: " + transform);
    EXPECT_FALSE(accessible_text(list, QAccessible::Name).isEmpty());
    EXPECT_EQ(tab_order(about), QStringList({ "versions", "ok" }));
    about->resize(320, 260);
    save_screenshot(*about, "about");

    // The box is gone only after the posted events have run. The hot keys are then free again and
    // the dialogue continues at the header page.
    QTest::mouseClick(about->findChild<QPushButton*>("ok"), Qt::LeftButton);
    pump();
    EXPECT_FALSE(shell->about_box());
    EXPECT_FALSE(shell->hot_keys()->blocked());
    EXPECT_TRUE(state().dialogue_active);
    EXPECT_EQ(state().current_page, "header.html");
}

TEST_F(DialogCommandTest, OptionsOpensFromTheMenuAndItsKeyOnlyWhileEnabled)
{
    shell->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell->window()));
    // With the menu state off the key must do nothing, so the key is tied to the command's state
    // and does not bypass it.
    shell->menus()->set_menu_state(false);
    EXPECT_FALSE(bar().is_enabled(cmd::OPTIONS));
    QTest::keyClick(shell->window(), Qt::Key_Comma, Qt::ControlModifier);
    pump();
    EXPECT_FALSE(shell->options_sheet());

    shell->menus()->set_menu_state(true);
    ASSERT_TRUE(bar().is_enabled(cmd::OPTIONS));
    state().dialogue_active = false;
    QTest::keyClick(shell->window(), Qt::Key_Comma, Qt::ControlModifier);
    pump();
    OptionsSheet* sheet = shell->options_sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(shell->hot_keys()->blocked());
    // A change goes into the record the rest of the application reads.
    sheet->tabs()->setCurrentWidget(sheet->findChild<QWidget*>("headerPage"));
    click(sheet->findChild<QRadioButton*>("header4"));
    // The live record and the settings file are checked separately. A missing entry counts as 0
    // and fails the comparison.
    EXPECT_EQ(parts->options().header_option(), 4u);
    EXPECT_EQ(Settings::user().read_dword("Options", "HeaderOption").value_or(0), 4u);

    QTest::mouseClick(sheet->findChild<QPushButton*>("done"), Qt::LeftButton);
    pump();
    EXPECT_FALSE(shell->options_sheet());
    EXPECT_FALSE(shell->hot_keys()->blocked());
    EXPECT_EQ(state().current_page, "header.html");

    // The menu item opens it as well.
    shell->menus()->set_menu_state(true);
    // The sheet is left open, so the fixture is also taken down with a dialog showing.
    choose(cmd::OPTIONS);
    EXPECT_TRUE(shell->options_sheet());
}

TEST_F(DialogCommandTest, TheShellsKeysWorkTheDialogsWhileTheyAreOpen)
{
    shell->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell->window()));
    // As on the Inbox page, which takes Up and Down for itself.
    for (int key : { HOT_KEY_UP, HOT_KEY_DOWN })
        shell->hot_keys()->register_key(key);
    // Counts the keys that reach the shell, which must be none while a dialog is open.
    QSignalSpy pressed(shell->hot_keys(), &HotKeys::pressed);
    shell->menus()->set_menu_state(true);
    choose(cmd::OPTIONS);
    OptionsSheet* sheet = shell->options_sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // The starting voice is read, not assumed, and one step down must add exactly 1.
    uint32_t const voice = parts->options().msg_selected_voice();
    auto* voices = sheet->findChild<QComboBox*>("msgVoice");
    voices->setFocus();
    QTest::keyClick(voices, Qt::Key_Down);
    EXPECT_EQ(parts->options().msg_selected_voice(), voice + 1);
    EXPECT_EQ(pressed.size(), 0);
    QTest::keyClick(voices, Qt::Key_Escape);
    pump();
    EXPECT_FALSE(shell->options_sheet());

    shell->menus()->set_menu_state(true);
    choose(cmd::ABOUT);
    AboutBox* about = shell->about_box();
    ASSERT_TRUE(about);
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));
    auto* list = about->findChild<QListWidget*>("versions");
    list->setFocus();
    // Reaching row 1 means that the list started from its first row, 0.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    // Enter takes the default button, OK.
    QTest::keyClick(list, Qt::Key_Return);
    pump();
    EXPECT_FALSE(shell->about_box());
    EXPECT_EQ(pressed.size(), 0);

    // Closed, the keys are the shell's again.
    QTest::keyClick(shell->window(), Qt::Key_Down);
    // Exactly one press arrives, so the keys registered before the dialogs opened are still
    // registered once the block is lifted.
    EXPECT_EQ(pressed.size(), 1);
}
