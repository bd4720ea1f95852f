// Frames the page's event stream delivers while the LCD never stops changing: prints frames a
// second, the longest gap between two frames and the stream's bytes a second.
//   node bench/web_frames.mjs KIVO_SIM IMAGE [seconds]

import { startBoard } from './web_board.mjs';

const [sim, image, seconds = '5'] = process.argv.slice(2);
const { proc, url } = await startBoard(sim, image);
const res = await fetch(url + 'api/events');
const reader = res.body.getReader();
const decoder = new TextDecoder();
const end = Date.now() + Number(seconds) * 1000;
let text = '', bytes = 0, frames = 0, last = 0, longest = 0, first = 0;
while (Date.now() < end) {
  const { value, done } = await reader.read();
  if (done) break;
  bytes += value.length;
  text += decoder.decode(value, { stream: true });
  let at;
  while ((at = text.indexOf('\n\n')) >= 0) {
    if (text.startsWith('event: frame')) {
      const now = Date.now();
      if (frames > 0) longest = Math.max(longest, now - last); else first = now;
      last = now;
      frames++;
    }
    text = text.slice(at + 2);
  }
}
const span = (last - first) / 1000;
console.log(`web frames: ${(span > 0 ? (frames - 1) / span : 0).toFixed(1)} frames/s over ${span.toFixed(1)} s, ` +
            `longest gap ${longest} ms, ${(bytes / Number(seconds) / 1024).toFixed(0)} KB/s on the stream`);
await reader.cancel();
proc.kill('SIGTERM');
