// proper-lockfile beside the library, driven by tandrel_bench (bench/peer_process.h).
//
//     node proper_lockfile_peer.js MODULES FOLDER
//
// MODULES is the node_modules folder that holds proper-lockfile. Prints "ready", or "skip REASON"
// when it is missing; then, for each line "CASE N" on its input ("sync" for lockSync/unlockSync,
// "async" for lock/release awaited), runs N cycles on a file of its own in FOLDER, timed here,
// and prints the seconds they took (or "error MESSAGE"). A lock is a folder made beside the file
// by mkdir; while held, a timer refreshes its mtime, and one older than 10 s counts as stale.
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

let lockfile;
try {
    lockfile = require(path.join(process.argv[2], 'proper-lockfile'));
} catch (missing) {
    console.log('skip proper-lockfile is not installed under ' + process.argv[2] +
                ' (npm install --prefix build/bench-peers proper-lockfile): ' +
                String(missing.message).split('\n')[0]);
    process.exit(0);
}
const guarded = path.join(process.argv[3], 'node.dat');
fs.writeFileSync(guarded, 'x');
const options = {realpath: false};

const cases = {
    sync(count) {
        for (let i = 0; i < count; ++i) lockfile.lockSync(guarded, options)();
    },
    async async(count) {
        for (let i = 0; i < count; ++i) await (await lockfile.lock(guarded, options))();
    },
};

console.log('ready proper-lockfile ' + require(path.join(process.argv[2], 'proper-lockfile',
                                                          'package.json')).version);
const lines = readline.createInterface({input: process.stdin});
const queue = [];
let busy = false;
async function drain() {
    if (busy) return;
    busy = true;
    while (queue.length > 0) {
        const [name, count] = queue.shift().split(' ');
        const run = cases[name];
        try {
            if (!run) throw new Error('no case ' + name);
            const start = process.hrtime.bigint();
            await run(Number(count));
            console.log((Number(process.hrtime.bigint() - start) / 1e9).toFixed(9));
        } catch (failed) {
            console.log('error ' + failed.message);
        }
    }
    busy = false;
}
lines.on('line', (line) => {
    queue.push(line.trim());
    drain();
});
lines.on('close', async () => {
    while (busy || queue.length > 0) await new Promise((done) => setTimeout(done, 1));
    fs.rmSync(guarded, {force: true});
});
