// Starts kivo-sim with its page on a free port, for the benchmarks that drive it over HTTP:
// resolves to the process and the page's address once kivo-sim has printed it.

import { spawn } from 'node:child_process';

export async function startBoard(sim, image) {
  const proc = spawn(sim, ['--web', '0', image], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const url = await new Promise((resolve, reject) => {
    proc.stderr.on('data', (c) => {
      stderr += c;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(stderr);
      if (m) resolve(m[0]);
    });
    proc.on('exit', () => reject(new Error(stderr)));
  });
  return { proc, url };
}
