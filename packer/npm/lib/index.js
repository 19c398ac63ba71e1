'use strict';
// The package's JavaScript API: the packer run as a child, never through a
// shell, its output collected, its failure turned into a rejection that
// carries its own message and exit code.
const { spawn } = require('node:child_process');
const path = require('node:path');
const { buildArguments } = require('./options');
const { packerPath } = require('./platform');

function failure(stdout, stderr, exitCode, signal) {
  const words = stderr.trim() || (signal ? `quorlin-pack was ended by ${signal}` : `quorlin-pack exited with code ${exitCode}`);
  const error = new Error(words);
  error.exitCode = exitCode;
  error.signal = signal;
  error.stdout = stdout;
  error.stderr = stderr;
  return error;
}

// Runs quorlin-pack with ARGS as they are. `progress` also shows its standard
// error here as it comes (the progress lines), besides collecting it.
function run(args, { cwd, env, progress = false } = {}) {
  return new Promise((resolve, reject) => {
    if (!Array.isArray(args) || !args.every((arg) => typeof arg === 'string')) {
      throw new TypeError('quorlin run: the arguments must be an array of strings');
    }
    const child = spawn(packerPath(), args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => {
      stderr.push(chunk);
      if (progress) process.stderr.write(chunk);
    });
    child.on('error', reject);
    child.on('close', (exitCode, signal) => {
      const out = Buffer.concat(stdout).toString('utf8');
      const err = Buffer.concat(stderr).toString('utf8');
      if (exitCode === 0) resolve({ stdout: out, stderr: err });
      else reject(failure(out, err, exitCode, signal));
    });
  });
}

async function build(options = {}) {
  const args = buildArguments(options);
  const { cwd, env, progress } = options;
  const result = await run(args, { cwd, env, progress });
  // Where the executable is: the output named here, from the folder the
  // packer ran in (a project file's own output is its to tell).
  const output = options.output === undefined ? null : path.resolve(cwd || process.cwd(), options.output);
  return { output, ...result };
}

module.exports = { build, run, packerPath, buildArguments };
