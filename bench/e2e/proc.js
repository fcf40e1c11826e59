// What the end-to-end benches read about a process and the machine from /proc.
const fs = require('fs');
const { execSync } = require('child_process');

const TICKS = Number(execSync('getconf CLK_TCK'));

// CPU seconds (user + system) the process has used so far.
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

// Resident memory, threads and open descriptors of the process.
function processFigures(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return {
    rssMiB: field('VmRSS') / 1024,
    threads: field('Threads'),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}

// The one-minute load average.
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

module.exports = { cpuSeconds, processFigures, loadAverage };
