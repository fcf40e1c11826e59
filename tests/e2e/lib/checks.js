// The browser tests' report: timed log lines, named checks, and the exit status they add up to.
const t0 = Date.now();
const failures = [];

const log = (...args) => console.log(`[${((Date.now() - t0) / 1000).toFixed(2)}s]`, ...args);

function check(ok, what) {
  log(ok ? 'ok  ' : 'FAIL', what);
  if (!ok) failures.push(what);
}

function fail(error) {
  failures.push(`error: ${error.stack || error}`);
}

// Prints the verdict and ends the process: 0 when every check passed.
function finish() {
  console.log(failures.length ? `FAILED:\n  ${failures.join('\n  ')}` : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

module.exports = { log, check, fail, finish };
