#pragma once

// The new-mail watermark: the local time of the newest message listed at the last rebuild that
// changed it, kept across runs in "AmbrelWatermark.bin" (8 bytes, little-endian) in the state
// folder.

#include <QString>

#include <cstdint>

namespace ambrel {

class Watermark {
public:
    // The file in the state folder.
    static QString default_file();

    explicit Watermark(QString file = default_file());

    // Reads the file. A missing file leaves the value 0, so every unread message counts as new.
    // A short file shows "Reading watermark" ("File Error"); the bytes that did arrive form the
    // low-order part of the value.
    void read();

    // The value read at start-up; saving never changes it.
    uint64_t value() const { return m_value; }

    // Writes `newest` unless it equals the value read. The file is written whole under another
    // name and then renamed over the old one, so a crash can never leave it cut short (a short
    // file would make old mail new again). Shows "Creating watermark" or "Writing watermark"
    // ("File Error") when that fails. Returns true when the file now holds `newest`.
    bool save(uint64_t newest) const;

    QString const& file() const { return m_file; }

private:
    QString m_file;
    uint64_t m_value = 0;
};

} // namespace ambrel
