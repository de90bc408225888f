#pragma once

// The key stream that hides model files from casual reading. Every byte from offset 4 on is
// stored exclusive-or'ed with the next key byte; the stream restarts at offset 4 and at the
// start of every model record. The model tool and the reader must use these same values.

#include <cstdint>

namespace harkwell {

inline constexpr uint32_t SCRAMBLER_SEED = 0x6A09E667u;
// Bits of the old register whose exclusive-or becomes the new lowest bit. Tap 31 makes the step
// invertible, so a non-zero register never becomes zero.
inline constexpr int SCRAMBLER_TAP_A = 31;
inline constexpr int SCRAMBLER_TAP_B = 21;
inline constexpr int SCRAMBLER_TAP_C = 1;
inline constexpr int SCRAMBLER_WARM_UP = 32;

class Scrambler {
public:
    Scrambler() { restart(); }

    void restart()
    {
        m_register = SCRAMBLER_SEED;
        for (int i = 0; i < SCRAMBLER_WARM_UP; ++i)
            step();
    }

    // The key byte for the next stored byte.
    uint8_t next_key()
    {
        step();
        return static_cast<uint8_t>(m_register & 0xFF);
    }

private:
    void step()
    {
        uint32_t const bit = ((m_register >> SCRAMBLER_TAP_A) ^ (m_register >> SCRAMBLER_TAP_B)
                                 ^ (m_register >> SCRAMBLER_TAP_C))
            & 1u;
        m_register = (m_register << 1) | bit;
    }

    uint32_t m_register = 0;
};

} // namespace harkwell
