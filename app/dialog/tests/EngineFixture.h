/*
 * Lets a test play the user, the speech output and the clock for an engine. A helper posts a
 * message to the window and pump() delivers it; the outcome is then read from the engine state,
 * from the recordings in fake and notices, and from other, which collects the messages the window
 * hands on. A page has to be written before the command that opens it, and speech_ends() has to be
 * called before work that waits for the end of speech can go on.
 */
#pragma once

// An engine running on a real Qt event queue, with pages written into a temporary
// installation folder.

#include "DialogFixture.h"
#include "EngineWindow.h"
#include "Notifier.h"

#include <QDir>

#include <gtest/gtest.h>

namespace ambrel::testing {

class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        app();
        qputenv("AMBREL_INSTALL_DIR", environment.path("install").toUtf8());
        QDir().mkpath(environment.path("install/pages"));
        window.set_other_messages([this](WindowMessage& message) {
            other.push_back({ message.number(), message.has_text() ? message.take_text() : QString() });
        });
    }
    ~EngineTest() override { MessageQueue(&window).remove_range(); }

    void page(QString const& name, QByteArray const& bytes)
    {
        write_file(environment.path("install/pages/" + name), bytes);
    }
    // A page that says `text` and offers `links` (word, target) without speaking them.
    void page_with_links(QString const& name, QString const& text,
        std::vector<std::pair<QString, QString>> const& links, QByteArray const& extra = {})
    {
        // The text line ends before the notalk tag, so it is spoken, while the link lines after it
        // stay silent but still give commands.
        QByteArray bytes = "<html><body>\n" + extra + "\n" + text.toLatin1() + "\n<!notalk>\n";
        for (auto const& [word, target] : links)
            bytes += "<a href=\"" + target.toLatin1() + "\">" + word.toLatin1() + "</a>\n";
        page(name, bytes + "<!talk>\n</body></html>\n");
    }

    DialogEngine& engine() { return window.engine(); }
    EngineState& state() { return window.engine().arrange_state(); }

    // Delivers everything posted, including what handlers post meanwhile.
    void pump()
    {
        // Only events posted to the window are sent and timers are not served, so tests move time
        // with ticks().
        for (int round = 0; round < 10; ++round)
            QCoreApplication::sendPostedEvents(&window);
    }
    void command(QString const& word)
    {
        window.queue().post_text(MSG_DOCMD, word);
        pump();
    }
    void hear(QString const& word)
    {
        window.queue().post_text(MSG_WORD, word);
        pump();
    }
    void speech_ends()
    {
        window.queue().post(MSG_TTS_DONE);
        pump();
    }
    void ticks(int count)
    {
        // The ticks run back to back; messages they post are delivered after the last one.
        for (int tick = 0; tick < count; ++tick)
            engine().tick();
        pump();
    }
    // Spoken lines since the last call.
    QStringList spoken()
    {
        QStringList lines = fake.spoken;
        fake.spoken.clear();
        return lines;
    }
    QStringList notice_texts() const
    {
        QStringList texts;
        for (auto const& notice : notices.notices())
            texts << notice.text + " / " + notice.caption;
        return texts;
    }

    TestEnvironment environment;
    RecordingNotifier notices;
    FakeServices fake;
    // Declared after fake, whose services it takes, and therefore destroyed before it.
    EngineWindow window { fake.services() };
    std::vector<Posted> other;
};

} // namespace ambrel::testing
