// Feeds arbitrary mail text through the speech preparation: the body rules, the cutting into
// sections and the header announcement. Mail text must never come out as a voice command, and
// the sections must end.

#include "HeaderReader.h"
#include "InlineCommands.h"
#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"
#include "TextRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ambrel;

namespace {

// One message whose sender, recipients and subject are the fuzzer's text.
struct Facts : MessageListFacts, AttachmentFacts {
    QString text;
    uint32_t total() override { return 1; }
    uint32_t new_count() override { return 1; }
    uint32_t unread_count() override { return 0; }
    uint32_t selection() override { return 0; }
    bool has_sender_name() override { return text.size() % 2 == 0; }
    QString sender_name() override { return text; }
    QString to_list() override { return text; }
    QString subject() override { return text; }
    QString date_text() override { return "21/12/2026"; }
    QString time_text() override { return "10:00"; }
    bool is_selected_read() override { return false; }
    bool is_selected_new() override { return true; }
    bool read_selected_attachments(bool& has_voice) override
    {
        has_voice = false;
        return true;
    }
};

struct Host : SpeechHost {
    void press_play() override { }
    void clear_pause_ignored() override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    QString const text = QString::fromUtf8(reinterpret_cast<char const*>(data), qsizetype(size));
    if (neutralise_commands(text).contains("[:"))
        std::abort();

    QString body = prepare_body(text.trimmed());
    body.remove('\r');
    int position = 0, sections = 0;
    do {
        (void)next_section(body, position);
        if (++sections > body.size() + 1)
            std::abort();
    } while (position != 0);

    static Facts facts;
    static OptionsRecord options;
    static Host host;
    static HeaderReader reader { facts, facts, options, host };
    facts.text = text;
    QString spoken;
    bool full = true;
    reader.append_header(spoken, false, full);
    if (spoken.contains("[:"))
        std::abort();
    return 0;
}
