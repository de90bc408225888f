/*
 * Reads, sets and puts back the volume of a capture source through libpulse, turning its
 * callback-driven requests into plain blocking calls. A Connection lives for one call: the helpers
 * start a request on it, run its loop until the reply is in, and return what the callback stored.
 * Setting hands back both the old and the applied channel volumes, and restoring compares the
 * applied ones with the source's present volume before it writes the old ones.
 */
#include "PulseSource.h"

#include <functional>
#include <memory>
#include <pulse/pulseaudio.h>

namespace gainsley {

namespace {

// One blocking connection to the server, driven by its own main loop.
class Connection {
public:
    Connection()
        : m_loop(pa_mainloop_new())
    {
        // A failure at any step returns with m_ready still false, and the destructor releases
        // whatever had been made by then.
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Gainsley");
        if (!m_context)
            return;
        // Never start a server only to set its microphone.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        for (;;) {
            pa_context_state_t const state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                m_ready = true;
                return;
            }
            // Blocks until the next event, so waiting does not spin; a failed or terminated
            // context ends the loop.
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                return;
        }
    }
    ~Connection()
    {
        // The context was built on the loop's API, so it must go before the loop does.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    bool ready() const { return m_ready; }
    pa_context* context() const { return m_context; }

    // Runs the loop until `operation` is done; false when the connection broke first.
    bool wait(pa_operation* operation)
    {
        // The operation's reference is given up here, so a caller must not use it afterwards. A
        // cancelled operation also ends the loop, which is why callers look at what their callback
        // stored too.
        if (!operation)
            return false;
        bool ok = true;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(operation);
        return ok;
    }

private:
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

std::optional<std::string> default_source(Connection& connection)
{
    std::optional<std::string> name;
    // The server's reply lives only as long as the callback, so the name is copied out.
    auto on_info = [](pa_context*, pa_server_info const* info, void* data) {
        if (info && info->default_source_name)
            *static_cast<std::optional<std::string>*>(data) = info->default_source_name;
    };
    if (!connection.wait(pa_context_get_server_info(connection.context(), on_info, &name)))
        return std::nullopt;
    return name;
}

std::optional<pa_cvolume> source_volume(Connection& connection, std::string const& source)
{
    std::optional<pa_cvolume> volume;
    // A last call with `end` set carries no source and must not touch the volume already stored.
    auto on_info = [](pa_context*, pa_source_info const* info, int end, void* data) {
        if (!end && info)
            *static_cast<std::optional<pa_cvolume>*>(data) = info->volume;
    };
    if (!connection.wait(
            pa_context_get_source_info_by_name(connection.context(), source.c_str(), on_info, &volume)))
        return std::nullopt;
    return volume;
}

bool set_source_volume(Connection& connection, std::string const& source, pa_cvolume const& volume)
{
    int success = 0;
    auto on_done = [](pa_context*, int ok, void* data) { *static_cast<int*>(data) = ok; };
    return connection.wait(pa_context_set_source_volume_by_name(
               connection.context(), source.c_str(), &volume, on_done, &success))
        && success;
}

std::vector<uint32_t> channels_of(pa_cvolume const& volume)
{
    return std::vector<uint32_t>(volume.values, volume.values + volume.channels);
}

pa_cvolume volume_of(std::vector<uint32_t> const& channels)
{
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    // `values` is a fixed array, so the caller must have checked the size against PA_CHANNELS_MAX,
    // as restore() does.
    volume.channels = uint8_t(channels.size());
    for (size_t i = 0; i < channels.size(); ++i)
        volume.values[i] = channels[i];
    return volume;
}

} // namespace

uint32_t PulseSource::recogniser_volume()
{
    return PA_VOLUME_NORM;
}

bool PulseSource::available()
{
    Connection connection;
    return connection.ready();
}

std::optional<PulseSource::Saved> PulseSource::set_default_source(uint32_t volume)
{
    Connection connection;
    if (!connection.ready())
        return std::nullopt;
    auto const source = default_source(connection);
    if (!source)
        return std::nullopt;
    auto const current = source_volume(connection, *source);
    if (!current || !pa_cvolume_valid(&*current))
        return std::nullopt;
    pa_cvolume wanted = *current;
    pa_cvolume_set(&wanted, current->channels, volume);
    if (!set_source_volume(connection, *source, wanted))
        return std::nullopt;
    return Saved { *source, channels_of(*current), channels_of(wanted) };
}

bool PulseSource::restore(Saved const& saved)
{
    Connection connection;
    if (!connection.ready() || saved.volumes.empty() || saved.volumes.size() > PA_CHANNELS_MAX)
        return false;
    // Looks the source up by its saved name, since the default may have moved to another one. With
    // 65536 applied on two channels, a present volume of {65536, 65536} allows the write, while
    // {45875, 45875} or a changed channel count does not.
    auto const current = source_volume(connection, saved.source);
    if (!current || channels_of(*current) != saved.applied)
        return false;
    return set_source_volume(connection, saved.source, volume_of(saved.volumes));
}

} // namespace gainsley
