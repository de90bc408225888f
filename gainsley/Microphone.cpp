#include "Microphone.h"

#include <cstdint>
#include <dlfcn.h>

namespace gainsley {

namespace {

// The device maker's utility libraries, loaded by name for each use and freed afterwards.
constexpr char REGISTRY_LIBRARY[] = "libppcutil.so";
constexpr char UTILITY_LIBRARY[] = "libiPAQUtil.so";
constexpr uintptr_t HKEY_LOCAL_MACHINE = 0x80000002;
constexpr char16_t CPL_KEY[] = u"SYSTEM\\CurrentControlSet\\AdvancedCPL";
constexpr char16_t AGC_VALUE[] = u"MicrophoneAGC";
constexpr char16_t SENSITIVITY_VALUE[] = u"MicSen";
constexpr int UTILITY_GAIN = 15;

using ReadDword = int (*)(uintptr_t, char16_t const*, char16_t const*, uint32_t*);
using WriteDword = int (*)(uintptr_t, char16_t const*, char16_t const*, uint32_t);
using GetDword = int (*)(uint32_t*);
using SetDword = int (*)(uint32_t*);

class Library {
public:
    explicit Library(char const* name)
        : m_handle(::dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~Library()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    template<typename F> F find(char const* name) const
    {
        return m_handle ? reinterpret_cast<F>(::dlsym(m_handle, name)) : nullptr;
    }

private:
    void* m_handle;
};

// A registry value of the control panel; nothing when the library, its function or the value is
// missing.
std::optional<uint32_t> read_registry(char16_t const* value)
{
    Library library(REGISTRY_LIBRARY);
    auto read = library.find<ReadDword>("ReadREGDW");
    uint32_t data = 0;
    if (!read || !read(HKEY_LOCAL_MACHINE, CPL_KEY, value, &data))
        return std::nullopt;
    return data;
}

int write_registry(char16_t const* value, uint32_t data)
{
    Library library(REGISTRY_LIBRARY);
    auto write = library.find<WriteDword>("WriteREGDW");
    return write ? write(HKEY_LOCAL_MACHINE, CPL_KEY, value, data) : 0;
}

} // namespace

Microphone& microphone()
{
    static Microphone instance;
    return instance;
}

int Microphone::set_up()
{
    if (!m_decided) {
        m_family = handheld_family(machine_model());
        if (m_family == Family::None && PulseSource::available())
            m_family = Family::SoundServer;
        m_decided = true;
    }
    switch (m_family) {
    case Family::A:
        return set_up_registry(true, 15);
    case Family::B:
        return set_up_registry(false, 24);
    case Family::C:
        return set_up_utility();
    case Family::SoundServer:
        m_saved_source = PulseSource::set_default_source(PulseSource::recogniser_volume());
        return m_saved_source ? 1 : 0;
    case Family::None:
        break;
    }
    return 0;
}

int Microphone::restore()
{
    switch (m_family) {
    case Family::A:
    case Family::B:
        return restore_registry();
    case Family::C:
        return restore_utility();
    case Family::SoundServer: {
        bool const restored = m_saved_source && PulseSource::restore(*m_saved_source);
        m_saved_source.reset();
        return restored ? 1 : 0;
    }
    case Family::None:
        break;
    }
    return 0;
}

// The device's settings service applies a sensitivity once it is written; there is no change
// event to signal here.
int Microphone::set_up_registry(bool agc, int sensitivity)
{
    m_saved_agc = read_registry(AGC_VALUE) == 1u ? 1 : 0;
    auto const saved_sensitivity = read_registry(SENSITIVITY_VALUE);
    m_saved_gain = saved_sensitivity ? int(*saved_sensitivity) : -1;
    // AGC is switched on only when it was off; a family that wants it off always writes it.
    if (!agc || m_saved_agc == 0)
        write_registry(AGC_VALUE, agc ? 1 : 0);
    return write_registry(SENSITIVITY_VALUE, uint32_t(sensitivity));
}

int Microphone::restore_registry()
{
    int result = write_registry(AGC_VALUE, m_saved_agc == 1 ? 1 : 0);
    if (m_saved_gain != -1)
        result = write_registry(SENSITIVITY_VALUE, uint32_t(m_saved_gain));
    return result;
}

// A missing utility library changes nothing and is not reported: it is absent on every machine
// but the handhelds it came with.
int Microphone::set_up_utility()
{
    Library library(UTILITY_LIBRARY);
    auto get_agc = library.find<GetDword>("iPAQGetAutoGainStatus");
    auto get_gain = library.find<GetDword>("iPAQGetMicrophoneGainLevel");
    auto set_agc = library.find<SetDword>("iPAQSetAutoGainStatus");
    auto set_gain = library.find<SetDword>("iPAQSetMicrophoneGainLevel");
    if (!get_agc || !get_gain || !set_agc || !set_gain)
        return 0;
    uint32_t agc = 0;
    uint32_t gain = 0;
    get_agc(&agc);
    get_gain(&gain);
    m_saved_agc = int(agc);
    m_saved_gain = int(gain);
    if (agc == 0) {
        uint32_t on = 1;
        set_agc(&on);
    }
    uint32_t wanted = UTILITY_GAIN;
    set_gain(&wanted);
    return 1;
}

int Microphone::restore_utility()
{
    Library library(UTILITY_LIBRARY);
    auto set_agc = library.find<SetDword>("iPAQSetAutoGainStatus");
    auto set_gain = library.find<SetDword>("iPAQSetMicrophoneGainLevel");
    if (!set_agc || !set_gain)
        return 0;
    if (m_saved_agc != -1) {
        uint32_t agc = uint32_t(m_saved_agc);
        set_agc(&agc);
    }
    if (m_saved_gain != -1) {
        uint32_t gain = uint32_t(m_saved_gain);
        set_gain(&gain);
    }
    return 1;
}

} // namespace gainsley
