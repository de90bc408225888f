#pragma once

// The microphone gain library, bound by name at start-up and released at shutdown. Without the
// library there is no gain control and nothing to report; an installed library that does not load
// or lacks an entry point is reported, and the program goes on without gain control.

#include <QLibrary>

namespace ambrel {

class GainBinding {
public:
    static constexpr char const FILE_NAME[] = "libgainsley.so";

    GainBinding() = default;
    ~GainBinding() { release(); }
    GainBinding(GainBinding const&) = delete;
    GainBinding& operator=(GainBinding const&) = delete;

    // Loads the library from ambrel::library_dir(), finds both entry points and sets up the gain.
    void bind_and_set_up();
    // Restores the gain if it was set up and frees the library.
    void release();
    bool bound() const { return m_library.isLoaded(); }

private:
    using Function = int (*)();
    QLibrary m_library;
    Function m_set_up = nullptr;
    Function m_restore = nullptr;
};

} // namespace ambrel
