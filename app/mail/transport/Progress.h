#pragma once

// What the protocol code tells the handler while it works: a status-bar text with counts.

#include <QString>
#include <cstdint>
#include <functional>

namespace ambrel::transport {

using Progress = std::function<void(QString const& text, uint32_t done, uint32_t total)>;

// What one synchronisation did, for the tool's report.
struct SyncCounts {
    uint32_t received = 0;
    uint32_t sent = 0;
    uint32_t not_sent = 0;
    uint32_t flags_to_server = 0;
    uint32_t flags_from_server = 0;
    uint32_t deleted_on_server = 0;
    uint32_t deleted_here = 0;
};

} // namespace ambrel::transport
