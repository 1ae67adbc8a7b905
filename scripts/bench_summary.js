// The summary table of scripts/bench: one row per measure with a target (and one
// per benchmark without), from the programs' JSON reports and logs.
// Arguments: results folder, targets file, program names in run order.
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, targetsFile, ...programs] = process.argv.slice(2);

const targets = fs
  .readFileSync(targetsFile, 'utf8')
  .split('\n')
  .filter((l) => l.trim() && !l.startsWith('#'))
  .map((l) => {
    const [pattern, measure, op, value, unit, anchor] = l.split('\t');
    return { re: new RegExp(pattern), measure, op, value: Number(value), unit, anchor: anchor && anchor.trim() };
  });

// Google Benchmark writes a counter's spread over rounds that all read 0 as a
// bare NaN (not JSON); such a figure reads as null.
function readReport(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/:(\s*)-?(?:nan|NaN|inf|Infinity)\b/g, ':$1null');
  return JSON.parse(text);
}

const perSecond = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 };
const compare = { '<=': (a, b) => a <= b, '<': (a, b) => a < b, '>=': (a, b) => a >= b, '>': (a, b) => a > b, '==': (a, b) => a === b };

function shown(x) {
  if (!Number.isFinite(x)) return String(x);
  const a = Math.abs(x);
  if (a !== 0 && (a >= 1e6 || a < 0.01)) return x.toExponential(2);
  return String(Number(x.toPrecision(3)));
}

// The figure of measure `measure` of benchmark `b`, in `unit`.
function figureOf(b, measure, unit) {
  if (measure === 'time' || measure === 'cpu') {
    const raw = measure === 'time' ? b.real_time : b.cpu_time;
    return (raw * perSecond[b.time_unit]) / perSecond[unit];
  }
  return b[measure];
}

// The anchor of a figure, measured in the same run: another counter of the same
// benchmark ("placeholder_first_frame_ms"), or the same measure in another
// variant of the program ("variant=offscreen").
function anchorOf(t, b, program) {
  if (!t.anchor) return '';
  let figure;
  const m = /^variant=(.+)$/.exec(t.anchor);
  if (m) {
    const file = path.join(dir, `${program}.${m[1]}.json`);
    if (!fs.existsSync(file)) return 'not run';
    try {
      const other = (readReport(file).benchmarks || []).find((o) => o.name === b.name);
      if (!other) return 'not reported';
      figure = figureOf(other, t.measure, t.unit);
      return figure === undefined ? 'not reported' : `${shown(figure)} ${t.unit} (${m[1]})`;
    } catch (e) {
      return 'unreadable';
    }
  }
  figure = b[t.anchor];
  return figure === undefined ? 'not reported' : `${shown(figure)} (${t.anchor})`;
}

// The machine's load around a program: 1-minute load average before and after.
function loadOf(program) {
  const file = path.join(dir, `${program}.load`);
  if (!fs.existsSync(file)) return '';
  const [before, after] = fs.readFileSync(file, 'utf8').trim().split(/\s+/);
  return after ? `${before}-${after}` : before;
}

const rows = [];
let failed = 0;
for (const program of programs) {
  const load = loadOf(program);
  const exitFile = path.join(dir, `${program}.exit`);
  const exit = fs.existsSync(exitFile) ? Number(fs.readFileSync(exitFile, 'utf8').trim()) : NaN;
  if (exit !== 0) {
    failed++;
    rows.push([program, '', `failed (exit ${Number.isNaN(exit) ? '?' : exit})`, '', 'NOT RUN', '', load]);
  }
  // A program that judges its own figures prints "targets: a: met; b: MISSED".
  const log = path.join(dir, `${program}.log`);
  if (fs.existsSync(log)) {
    for (const line of fs.readFileSync(log, 'utf8').split('\n')) {
      const m = /^targets?: (.*)$/.exec(line.trim());
      if (!m) continue;
      for (const part of m[1].split(';')) {
        const k = part.lastIndexOf(':');
        if (k < 0) continue;
        const verdict = part.slice(k + 1).trim() === 'met' ? 'met' : 'MISSED';
        const name = part.slice(0, k).trim();
        // "name = figure (goal ..., anchor ...)" carries its figure, goal and anchor.
        const f = /^(.*?) = (.*?) \(goal (.*?)(?:, anchor (.*))?\)$/.exec(name);
        if (f) rows.push([program, f[1], f[2], f[3], verdict, f[4] || '', load]);
        else rows.push([program, name, 'see log', name, verdict, 'see log', load]);
      }
    }
  }
  const reports = fs
    .readdirSync(dir)
    .filter((f) => f === `${program}.json` || (f.startsWith(`${program}.`) && f.endsWith('.json')))
    .sort();
  for (const file of reports) {
    const variant = file.slice(0, -'.json'.length);
    let report;
    try {
      report = readReport(path.join(dir, file));
    } catch (e) {
      rows.push([variant, '', `unreadable report (${e.message})`, '', 'NOT RUN', '', load]);
      failed++;
      continue;
    }
    const benches = report.benchmarks || [];
    // Repeated runs: the median stands for them.
    const aggregated = new Set(benches.filter((b) => b.run_type === 'aggregate').map((b) => b.run_name));
    for (const b of benches) {
      if (b.run_type === 'aggregate' ? b.aggregate_name !== 'median' : aggregated.has(b.run_name)) continue;
      const label = `${variant}:${b.name}`;
      if (b.error_occurred) {
        rows.push([variant, b.name, `error: ${b.error_message}`, '', 'NOT RUN', '', load]);
        failed++;
        continue;
      }
      const mine = targets.filter((t) => t.re.test(label));
      if (mine.length === 0) {
        rows.push([variant, b.name, `${shown(b.real_time)} ${b.time_unit}`, '', 'no target', '', load]);
        continue;
      }
      for (const t of mine) {
        const figure = figureOf(b, t.measure, t.unit);
        const name = t.measure === 'time' ? b.name : `${b.name} ${t.measure}`;
        const anchor = anchorOf(t, b, program);
        if (figure === undefined) {
          rows.push([variant, name, 'not reported', `${t.op} ${t.value} ${t.unit}`, 'MISSED', anchor, load]);
          continue;
        }
        rows.push([variant, name, `${shown(figure)} ${t.unit}`, `${t.op} ${t.value} ${t.unit}`,
          compare[t.op](figure, t.value) ? 'met' : 'MISSED', anchor, load]);
      }
    }
  }
}

const header = ['program', 'benchmark', 'figure', 'target', 'met', 'anchor (same run)', 'load'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (r) => r.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd();
console.log(`\n${line(header)}\n${widths.map((w) => '-'.repeat(w)).join('  ')}`);
for (const r of rows) console.log(line(r));
const count = (v) => rows.filter((r) => r[4] === v).length;
console.log(`\n${programs.length} programs, ${failed} failed; targets met ${count('met')}, missed ${count('MISSED')}; ${count('no target')} figures without a target`);
process.exit(failed ? 1 : 0);
