'use strict';
// Which of the packers this package carries runs here. The package carries
// one for each system it supports, each beside the two launchers it copies,
// in vendor/SYSTEM/; every other system gets a message naming what it is and
// what is supported, instead of a failure to start a program that is not
// there.
const path = require('node:path');

// Keyed by node's process.platform and process.arch; the folder is named as
// the packer's own --target names the system.
const packers = {
  'linux-x64': { folder: 'linux-x64', file: 'quorlin-pack' },
  'win32-x64': { folder: 'windows-x64', file: 'quorlin-pack.exe' },
};

function packerPath(platform = process.platform, arch = process.arch) {
  const packer = packers[`${platform}-${arch}`];
  if (!packer) {
    const error = new Error(
      `quorlin-pack does not run on ${platform}-${arch}: this package carries it for ` +
        'Linux x64 (linux-x64) and Windows x64 (win32-x64) only');
    error.code = 'QUORLIN_UNSUPPORTED_PLATFORM';
    throw error;
  }
  return path.join(__dirname, '..', 'vendor', packer.folder, packer.file);
}

module.exports = { packerPath };
