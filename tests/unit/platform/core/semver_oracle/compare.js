// Reads version cases and prints npm semver's verdicts as JSON: for "parse <text>" whether
// the text is a version (strict), for "order <a> <b>" compare(a, b) as -1, 0 or 1.
'use strict';
const fs = require('fs');
const semver = require('semver');

const strict = { loose: false };
const results = [];
for (const raw of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  const line = raw.trim();
  if (line === '' || line.startsWith('#')) continue;
  const [kind, ...args] = line.split(/\s+/);
  if (kind === 'parse' && args.length === 1) {
    results.push({ kind, text: args[0], valid: semver.valid(args[0], strict) !== null });
  } else if (kind === 'order' && args.length === 2) {
    results.push({ kind, a: args[0], b: args[1], cmp: semver.compare(args[0], args[1], strict) });
  } else {
    throw new Error('bad case line: ' + raw);
  }
}
process.stdout.write(JSON.stringify(results));
