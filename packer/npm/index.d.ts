// Types of the quorlin package's JavaScript API (lib/index.js).
// They need no other package's types (no @types/node).

/** The options of `build`: each is the `quorlin-pack build` flag of the same name. */
export interface BuildOptions {
  /** The application folder (APP_DIR). Without it (and without `payload`), the packer reads `quorlin.toml` in `cwd`. */
  appDir?: string;
  /** The main program, relative to `appDir` (`--main`). */
  main?: string;
  /** The executable to write (`--output`); relative to `cwd`. */
  output?: string;
  /** Pack a payload file that `quorlin-pack create` wrote instead of a folder (`--payload`). */
  payload?: string;
  /** A project file to read the options from (`--config`); its relative paths start at its own folder. */
  config?: string;
  /** zstd compression level, 1 to 22 (`--level`; default 19). */
  level?: number;
  /** Compression worker threads, 1 to 256 (`--threads`; default one per core). */
  threads?: number;
  /** Patterns of files to leave out (`--exclude`, once for each). */
  exclude?: string | readonly string[];
  /** Fixed arguments the main program gets before the user's own (`--arg`, once for each, in order). */
  args?: string | readonly string[];
  /** The application's name, one folder name (`--name`). */
  name?: string;
  /** The folder the launcher unpacks into (`--unpack-dir`), e.g. `{CACHE_DIR}\\MyCompany\\MyApp\\{BUILD_ID}`. */
  unpackDir?: string;
  /** How many older builds a start keeps (`--keep-versions`; 0 keeps all). */
  keepVersions?: number;
  /** A console program (`--console`). */
  console?: boolean;
  /** A windowed program (`--windowed`). */
  windowed?: boolean;
  /** The rights Windows asks for at start (`--execution-level`). */
  executionLevel?: 'asInvoker' | 'highestAvailable' | 'requireAdministrator';
  /** The version resource's file and product version, X.Y.Z[.W] (`--file-version`). */
  fileVersion?: string;
  /** The version resource's company name (`--company`). */
  company?: string;
  /** The version resource's product name (`--product`). */
  product?: string;
  /** The version resource's file description (`--description`). */
  description?: string;
  /** The version resource's copyright (`--copyright`). */
  copyright?: string;
  /** The line the progress window of a slow first start shows (`--progress-text`). */
  progressText?: string;
  /** No progress window on a slow first start (`--no-progress`). */
  noProgress?: boolean;
  /** An image (PNG or BMP) shown at every start until the application's first window (`--splash`). */
  splash?: string;
  /** An .ico file whose icons replace the launcher's (`--icon`). */
  icon?: string;
  /** The system the executable is for (`--target`; default: the main program's). */
  target?: 'windows-x64' | 'linux-x64';
  /** The launcher to copy (`--stub`; default: the one this package carries). */
  stub?: string;
  /** Also write a Makefile rule naming every input read (`--depfile`). */
  depfile?: string;
  /** Also write the third-party notices the executable must carry for its launcher's libraries (`--notices`). */
  notices?: string;
  /** Check everything, list what would be packed on stdout, write nothing (`--dry-run`). */
  dryRun?: boolean;
  /** No summary line (`--quiet`). */
  quiet?: boolean;
  /** Progress lines every few seconds (`--progress`), also shown on this process's standard error as they come. */
  progress?: boolean;
  /** The folder the packer runs in (default: this process's). */
  cwd?: string;
  /** The packer's environment (default: this process's). */
  env?: Record<string, string | undefined>;
}

export interface RunOptions {
  /** The folder the packer runs in (default: this process's). */
  cwd?: string;
  /** The packer's environment (default: this process's). */
  env?: Record<string, string | undefined>;
  /** Also show the packer's standard error on this process's as it comes. */
  progress?: boolean;
}

export interface RunResult {
  /** What the packer wrote on standard output. */
  stdout: string;
  /** What it wrote on standard error: notes, and the summary line. */
  stderr: string;
}

export interface BuildResult extends RunResult {
  /** The absolute path of the executable written; null when the output came from a project file. */
  output: string | null;
}

/** How a failed run rejects: the packer's own message, its exit code and what it wrote. */
export interface QuorlinError extends Error {
  /** The packer's exit code (2 for a command line it cannot take); null when a signal ended it. */
  exitCode: number | null;
  /** The signal that ended the packer, or null. */
  signal: string | null;
  stdout: string;
  stderr: string;
}

/** Packs an application into one executable, as `quorlin-pack build` does. Rejects with a QuorlinError, or a TypeError for an option of the wrong name or type. */
export function build(options?: BuildOptions): Promise<BuildResult>;

/** Runs quorlin-pack with these arguments as they are (no shell). Rejects with a QuorlinError when it fails. */
export function run(args: readonly string[], options?: RunOptions): Promise<RunResult>;

/** The path of the packer for this system (or the given one); throws on a system this package has no packer for. */
export function packerPath(platform?: string, arch?: string): string;

/** The `quorlin-pack` arguments `build` runs for these options (`build` first). */
export function buildArguments(options: BuildOptions): string[];
