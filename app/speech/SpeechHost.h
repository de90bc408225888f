#pragma once

// What reading and header announcements ask of the main window: the viewer's tap-and-hold
// menu, the Play and Pause buttons, the mark-as-read countdown and the pause-ignored flag. The
// shell implements it; the defaults do nothing, for hosts without a window.

namespace ambrel {

class SpeechHost {
public:
    virtual ~SpeechHost() = default;
    virtual void set_tap_and_hold(bool) { }
    // Enables the Play and Pause buttons.
    virtual void enable_play_pause() { }
    // Shows the Play button pressed.
    virtual void press_play() { }
    virtual bool mark_read_countdown_running() { return false; }
    // Starts the countdown of `ticks` 250 ms ticks after which the message is marked read.
    virtual void start_mark_read_countdown(int) { }
    // While set, the countdown counts.
    virtual void set_reading_in_progress(bool) { }
    virtual void clear_pause_ignored() { }
};

} // namespace ambrel
