'use strict';
// build()'s options as the packer's `build` command line. Each option is the
// flag of the same name in camelCase (unpackDir is --unpack-dir), except
// appDir (the folder, given first) and args (--arg, once for each). Options
// are checked here only for their type: the packer checks their values and
// words its own refusals.

// [flag, kind]: 'text' takes a string, 'number' a whole number, 'flag' is
// given when true, 'list' (a string or an array of strings) repeats the flag.
const flags = {
  main: ['--main', 'text'],
  output: ['--output', 'text'],
  payload: ['--payload', 'text'],
  config: ['--config', 'text'],
  level: ['--level', 'number'],
  threads: ['--threads', 'number'],
  exclude: ['--exclude', 'list'],
  args: ['--arg', 'list'],
  name: ['--name', 'text'],
  unpackDir: ['--unpack-dir', 'text'],
  keepVersions: ['--keep-versions', 'number'],
  console: ['--console', 'flag'],
  windowed: ['--windowed', 'flag'],
  executionLevel: ['--execution-level', 'text'],
  fileVersion: ['--file-version', 'text'],
  company: ['--company', 'text'],
  product: ['--product', 'text'],
  description: ['--description', 'text'],
  copyright: ['--copyright', 'text'],
  progressText: ['--progress-text', 'text'],
  noProgress: ['--no-progress', 'flag'],
  splash: ['--splash', 'text'],
  icon: ['--icon', 'text'],
  target: ['--target', 'text'],
  stub: ['--stub', 'text'],
  depfile: ['--depfile', 'text'],
  notices: ['--notices', 'text'],
  dryRun: ['--dry-run', 'flag'],
  quiet: ['--quiet', 'flag'],
  progress: ['--progress', 'flag'],
};

// The options that shape how the packer is started, not what it packs.
const runOptions = new Set(['cwd', 'env']);

function optionError(key, wanted, value) {
  const shown = typeof value === 'string' ? `'${value}'` : String(value);
  return new TypeError(`quorlin build: option '${key}' must be ${wanted} (got ${shown})`);
}

function unknownOptionError(key) {
  const near = Object.keys(flags).find((name) => name.toLowerCase() === key.toLowerCase().replace(/[-_]/g, ''));
  return new TypeError(`quorlin build: unknown option '${key}'` + (near ? `; did you mean '${near}'?` : ''));
}

// Every value goes as its own argument in the --flag=VALUE form, so a value
// that begins with '-' (or is empty) stays a value.
function buildArguments(options) {
  const { appDir } = options;
  if (appDir !== undefined && (typeof appDir !== 'string' || appDir === '')) {
    throw optionError('appDir', 'a folder name', appDir);
  }
  const rest = [];
  for (const [key, value] of Object.entries(options)) {
    if (key === 'appDir' || runOptions.has(key) || value === undefined) continue;
    const known = flags[key];
    if (!known) throw unknownOptionError(key);
    const [flag, kind] = known;
    if (kind === 'flag') {
      if (typeof value !== 'boolean') throw optionError(key, 'true or false', value);
      if (value) rest.push(flag);
    } else if (kind === 'number') {
      if (!Number.isInteger(value)) throw optionError(key, 'a whole number', value);
      rest.push(`${flag}=${value}`);
    } else if (kind === 'list') {
      const values = typeof value === 'string' ? [value] : value;
      if (!Array.isArray(values) || !values.every((item) => typeof item === 'string')) {
        throw optionError(key, 'a string or an array of strings', value);
      }
      for (const item of values) rest.push(`${flag}=${item}`);
    } else {
      if (typeof value !== 'string') throw optionError(key, 'a string', value);
      rest.push(`${flag}=${value}`);
    }
  }
  // The folder, after '--', ends the options: they come before it.
  return appDir === undefined ? ['build', ...rest] : ['build', ...rest, '--', appDir];
}

module.exports = { buildArguments };
