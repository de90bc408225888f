#pragma once

// The parts of the real program: the options record, speech output on espeak-ng, the dialog
// engine, the mail store and the recogniser binding, each wired to the others by an adapter.
// The application starts and stops them in its order; the adapters reach the window only
// through the window parts the application hands over.

#include "ShellPorts.h"

#include <memory>

namespace ambrel {

class DialogEngine;
class MailViewSource;
class OptionsRecord;
class SpeechOutput;
namespace voice {
class RecogniserBinding;
class SetupSpeech;
class VoiceReply;
}
struct MailParts;
struct WindowParts;

class AmbrelParts final {
public:
    AmbrelParts();
    ~AmbrelParts();
    AmbrelParts(AmbrelParts const&) = delete;
    AmbrelParts& operator=(AmbrelParts const&) = delete;

    // Speech output exists once engine() has made it.
    SpeechOutput& speech();
    ShellMail& mail();
    OptionsRecord& options();
    voice::RecogniserBinding& recogniser();
    voice::VoiceReply& voice();
    // The help voice as the recognition set-up speaks, once engine() has made speech output.
    voice::SetupSpeech& setup_speech();
    MailViewSource& view_source();
    // Makes the dialog engine and speech output once the window exists, over the window's parts.
    DialogEngine& engine(WindowParts& ui);
    // The mail store behind the adapters.
    MailParts& mail_parts();
    // The dialog engine once engine() has made it; tests set up its state through it.
    DialogEngine* dialog_engine();

    struct Wiring;

private:
    std::unique_ptr<Wiring> m_wiring;
};

} // namespace ambrel
