/*
 * Loads and stores one 64-bit value as eight bytes, lowest first. save() compares with what read()
 * left in memory, so read() belongs before it.
 */
#include "Watermark.h"

#include "Notifier.h"
#include "Paths.h"

#include <QFile>
#include <QSaveFile>

namespace ambrel {

namespace {

constexpr int WATERMARK_SIZE = 8;
char const* const FILE_ERROR = "File Error";

} // namespace

QString Watermark::default_file()
{
    return full_path(QStringLiteral("AmbrelWatermark.bin"));
}

Watermark::Watermark(QString file)
    : m_file(std::move(file))
{
}

void Watermark::read()
{
    m_value = 0;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.read(WATERMARK_SIZE);
    if (bytes.size() < WATERMARK_SIZE)
        notify(QStringLiteral("Reading watermark"), FILE_ERROR);
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the higher bits.
    // The bytes 01 02 03 give 0x030201.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        m_value |= uint64_t(uint8_t(bytes[i])) << (8 * i);
}

bool Watermark::save(uint64_t newest) const
{
    if (newest == m_value)
        return false;
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly)) {
        notify(QStringLiteral("Creating watermark"), FILE_ERROR);
        return false;
    }
    char bytes[WATERMARK_SIZE];
    for (int i = 0; i < WATERMARK_SIZE; ++i)
        bytes[i] = char((newest >> (8 * i)) & 0xFF);
    // The old file is replaced only in commit(); on an earlier return QSaveFile discards its
    // temporary file.
    if (file.write(bytes, WATERMARK_SIZE) != WATERMARK_SIZE || !file.commit()) {
        notify(QStringLiteral("Writing watermark"), FILE_ERROR);
        return false;
    }
    return true;
}

} // namespace ambrel
