// Writes the notification tone as 16-bit mono PCM WAV on stdout: two soft bell notes (E6, then B5)
// that fade out over three seconds at 44.1 kHz. make-tone.sh encodes it to MP3.
const rate = 44100;
const seconds = 3;
const samples = rate * seconds;
const notes = [
  { start: 0.0, freq: 1318.51, gain: 0.45 },
  { start: 0.18, freq: 987.77, gain: 0.4 },
];
const pcm = Buffer.alloc(samples * 2);
for (let i = 0; i < samples; i++) {
  const t = i / rate;
  let v = 0;
  for (const n of notes) {
    const dt = t - n.start;
    if (dt < 0) continue;
    const attack = Math.min(1, dt / 0.005);
    const decay = Math.exp(-dt * 2.2);
    v += n.gain * attack * decay * (Math.sin(2 * Math.PI * n.freq * dt) + 0.25 * Math.sin(4 * Math.PI * n.freq * dt));
  }
  const fade = t > seconds - 0.2 ? (seconds - t) / 0.2 : 1;
  pcm.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v * fade)) * 32767), i * 2);
}
const header = Buffer.alloc(44);
header.write('RIFF', 0);
header.writeUInt32LE(36 + pcm.length, 4);
header.write('WAVEfmt ', 8);
header.writeUInt32LE(16, 16);
header.writeUInt16LE(1, 20);
header.writeUInt16LE(1, 22);
header.writeUInt32LE(rate, 24);
header.writeUInt32LE(rate * 2, 28);
header.writeUInt16LE(2, 32);
header.writeUInt16LE(16, 34);
header.write('data', 36);
header.writeUInt32LE(pcm.length, 40);
process.stdout.write(Buffer.concat([header, pcm]));
