#!/usr/bin/env node
'use strict';
// `npx quorlin-pack ...`: the packer for this system, started with the
// user's arguments as they are (no shell) and the terminal's own streams,
// ending as it ends: its exit code, or the signal that ended it.
const { spawn } = require('node:child_process');
const os = require('node:os');
const { packerPath } = require('../lib/platform');

let packer;
try {
  packer = packerPath();
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}

const child = spawn(packer, process.argv.slice(2), { stdio: 'inherit' });

// A signal sent to this process alone (a CI runner's stop) reaches the packer
// too, and this process waits for the packer's end to end as it did. A
// terminal's Ctrl-C reaches both already; on Windows, forwarding it would
// end the packer by force instead.
const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
function forward(signal) {
  if (process.platform !== 'win32') child.kill(signal);
}
for (const signal of forwarded) process.on(signal, forward);

child.on('error', (error) => {
  process.stderr.write(`quorlin-pack: could not start ${packer}: ${error.message}\n`);
  process.exit(1);
});
child.on('exit', (code, signal) => {
  if (signal) {
    // Ended by the same signal, so that a shell sees what the packer met;
    // should it not end this process, the shell's code for it.
    process.exitCode = 128 + (os.constants.signals[signal] || 0);
    for (const name of forwarded) process.removeListener(name, forward);
    process.kill(process.pid, signal);
    return;
  }
  process.exit(code);
});
