// Renders text with the GnuSpeech articulatory synthesiser:
//   node gnuspeech.mjs VOICE TEMPO PITCH_OFFSET SEED OUT.wav TEXT
// VOICE is male, female, large_child, small_child or baby; PITCH_OFFSET is in semitones.
// The synthesiser draws its intonation drift from the system's random source: that source is
// replaced by one seeded with SEED, so the same arguments always give the same file.
import { writeFileSync } from 'fs'

const [voice, tempo, pitchOffset, seed, out, text] = process.argv.slice(2)
if (text === undefined) {
  process.stderr.write('usage: node gnuspeech.mjs VOICE TEMPO PITCH_OFFSET SEED OUT.wav TEXT\n')
  process.exit(2)
}

let state = (Number(seed) >>> 0) || 1
function fill(view) {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength)
  for (let i = 0; i < bytes.length; i++) {
    // xorshift32
    state ^= state << 13; state >>>= 0
    state ^= state >>> 17
    state ^= state << 5; state >>>= 0
    bytes[i] = state & 0xff
  }
  return view
}
Object.defineProperty(globalThis, 'crypto', { value: { getRandomValues: fill }, configurable: true })

const { default: initialise } = await import('@echogarden/gnuspeech-wasm/wasm/gnuspeech.js')
const { defaultTrmControlModelFileContent } =
  await import('@echogarden/gnuspeech-wasm/dist/utilities/DefaultTrmControlModel.js')
const { wrapEmscriptenModuleHeap } = await import('wasm-heap-manager')

const config = defaultTrmControlModelFileContent
  .replace('voice_name = male', 'voice_name = ' + voice)
  .replace('tempo = 1.0', 'tempo = ' + tempo)
  .replace('pitch_offset = -4.0', 'pitch_offset = ' + pitchOffset)
const m = await initialise()
m.FS.writeFile('/data/en/trm_control_model.txt', config)
const heap = wrapEmscriptenModuleHeap(m)
const args = [text, './out.wav', '/data/en', './out-params.txt'].map(
  s => heap.allocNullTerminatedUtf8String(s))
m._GnuSpeech_synthesizeToFile(args[0].address, args[1].address, args[2].address, args[3].address, 0)
writeFileSync(out, m.FS.readFile('./out.wav'))
