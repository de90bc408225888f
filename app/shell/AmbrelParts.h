#pragma once

// The parts of the real program: the options record, speech output on espeak-ng, the dialog
// engine, the mail store and the recogniser binding, each wired to the shell by an adapter.

#include "Application.h"

#include <memory>

namespace ambrel {

struct MailParts;

class AmbrelParts final : public ShellParts {
public:
    AmbrelParts();
    ~AmbrelParts() override;

    ShellSpeech& speech() override;
    ShellMail& mail() override;
    ShellOptions& options() override;
    RecogniserBinding& recogniser() override;
    ShellVoice& voice() override;
    MailViewSource& view_source() override;
    EngineLink& engine(Application& shell) override;
    // The mail store behind the adapters.
    MailParts& mail_parts();

    struct Wiring;

private:
    std::unique_ptr<Wiring> m_wiring;
};

} // namespace ambrel
