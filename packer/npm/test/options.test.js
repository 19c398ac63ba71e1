'use strict';
// build()'s options as the packer's command line, and the packer chosen for
// each system. Run: node --test packer/npm/test/
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { buildArguments } = require('../lib/options');
const { packerPath } = require('../lib/platform');

test('each option becomes its flag, the folder last after --', () => {
  const cases = [
    [{ appDir: 'app', main: 'a.exe', output: 'A.exe' }, ['build', '--main=a.exe', '--output=A.exe', '--', 'app']],
    [{ appDir: '-app' }, ['build', '--', '-app']],
    [{ level: 3, threads: 1, keepVersions: 0 }, ['build', '--level=3', '--threads=1', '--keep-versions=0']],
    [{ args: ['-v', '', '{APP_DIR}\\app\\main.js'] }, ['build', '--arg=-v', '--arg=', '--arg={APP_DIR}\\app\\main.js']],
    [{ args: 'one' }, ['build', '--arg=one']],
    [{ exclude: ['*.pdb', 'logs'] }, ['build', '--exclude=*.pdb', '--exclude=logs']],
    [{ exclude: [] }, ['build']],
    [{ windowed: true, console: false, quiet: true, dryRun: true, noProgress: true, progress: false },
      ['build', '--windowed', '--quiet', '--dry-run', '--no-progress']],
    [{ unpackDir: '{CACHE_DIR}\\Co\\App', fileVersion: '1.2.3', executionLevel: 'asInvoker' },
      ['build', '--unpack-dir={CACHE_DIR}\\Co\\App', '--file-version=1.2.3', '--execution-level=asInvoker']],
    [{ target: 'linux-x64', stub: 's', icon: 'i.ico', splash: 's.png', depfile: 'd', config: 'q.toml', payload: 'p' },
      ['build', '--target=linux-x64', '--stub=s', '--icon=i.ico', '--splash=s.png', '--depfile=d', '--config=q.toml',
        '--payload=p']],
    [{ notices: 'NOTICES.txt' }, ['build', '--notices=NOTICES.txt']],
    [{ name: 'a b', company: 'C "x"', product: 'P', description: 'D; rm -rf', copyright: '(c)', progressText: 'T' },
      ['build', '--name=a b', '--company=C "x"', '--product=P', '--description=D; rm -rf', '--copyright=(c)',
        '--progress-text=T']],
    [{ appDir: 'app', cwd: '/tmp', env: {}, main: undefined }, ['build', '--', 'app']],
    [{}, ['build']],
  ];
  for (const [options, line] of cases) assert.deepStrictEqual(buildArguments(options), line, JSON.stringify(options));
});

test('an option of an unknown name or the wrong type is refused, naming it', () => {
  const cases = [
    [{ levle: 3 }, /unknown option 'levle'$/],
    [{ unpack_dir: 'x' }, /unknown option 'unpack_dir'; did you mean 'unpackDir'\?/],
    [{ arg: ['x'] }, /unknown option 'arg'/],
    [{ level: '3' }, /option 'level' must be a whole number \(got '3'\)/],
    [{ level: 2.5 }, /option 'level' must be a whole number/],
    [{ windowed: 'yes' }, /option 'windowed' must be true or false/],
    [{ args: [1] }, /option 'args' must be a string or an array of strings/],
    [{ main: 7 }, /option 'main' must be a string \(got 7\)/],
    [{ appDir: '' }, /option 'appDir' must be a folder name/],
  ];
  for (const [options, message] of cases) assert.throws(() => buildArguments(options), message);
});

test('the packer for each supported system, a clear refusal elsewhere', () => {
  const vendor = path.join(__dirname, '..', 'vendor');
  assert.strictEqual(packerPath('linux', 'x64'), path.join(vendor, 'linux-x64', 'quorlin-pack'));
  assert.strictEqual(packerPath('win32', 'x64'), path.join(vendor, 'windows-x64', 'quorlin-pack.exe'));
  for (const [platform, arch] of [['darwin', 'arm64'], ['linux', 'arm64'], ['win32', 'ia32'], ['freebsd', 'x64']]) {
    assert.throws(() => packerPath(platform, arch), (error) =>
      error.code === 'QUORLIN_UNSUPPORTED_PLATFORM' &&
      error.message.includes(`${platform}-${arch}`) && /linux-x64\).*win32-x64\)/.test(error.message));
  }
});
