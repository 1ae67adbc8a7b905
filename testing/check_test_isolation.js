// Fails when a registered test lacks one of the isolation variables or the
// network guard's fixture. Arguments: ctest, build folder, fixture, names...
'use strict';
const { execFileSync } = require('child_process');

const [ctest, build, fixture, ...names] = process.argv.slice(2);
const json = execFileSync(ctest, ['--test-dir', build, '--show-only=json-v1'], {
  maxBuffer: 256 * 1024 * 1024,
  encoding: 'utf8',
});
const tests = JSON.parse(json).tests;
const list = (v) => (Array.isArray(v) ? v : v == null ? [] : [v]);
const problems = [];
for (const test of tests) {
  const props = Object.fromEntries((test.properties || []).map((p) => [p.name, p.value]));
  const env = new Set(list(props.ENVIRONMENT).map((e) => e.split('=')[0]));
  const missing = names.filter((n) => !env.has(n));
  if (missing.length) problems.push(`${test.name}: no ${missing.join(', ')}`);
  const own = list(props.FIXTURES_SETUP).concat(list(props.FIXTURES_CLEANUP));
  if (!own.includes(fixture) && !list(props.FIXTURES_REQUIRED).includes(fixture)) {
    problems.push(`${test.name}: does not require the fixture ${fixture}`);
  }
}
if (tests.length === 0) problems.push('no tests registered');
if (problems.length) {
  console.error(`${problems.length} problem(s) in ${tests.length} tests:\n${problems.join('\n')}`);
  process.exit(1);
}
console.log(`${tests.length} tests carry the isolation environment`);
