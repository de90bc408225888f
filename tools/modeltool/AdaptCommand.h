#pragma once

namespace modeltool {

// harkwell-modeltool adapt --model M --transform T --out DIR [options of AdaptOptions] LIST
// LIST holds lines "WORD<TAB>PATH.wav" (WORD as in the vocabulary, paths relative to the list's
// folder). Writes DIR/Decoder.hmb and DIR/transform.bin, or nothing when any line is bad.
// Returns the exit status: 0, 1 on bad input, 2 on a usage error.
int adapt_command(int argc, char** argv);

} // namespace modeltool
