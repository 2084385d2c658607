"""Python filelock beside the library, driven by tandrel_bench (bench/peer_process.h).

    filelock_peer.py FOLDER

Prints "ready", or "skip REASON" when the module is missing; then, for each line "CASE N" on
its input, runs N acquire/release cycles of CASE on a lock file of its own in FOLDER, timed
here, and prints the seconds they took (or "error MESSAGE"). The lock objects are made once, as
a program keeps one for the file it guards; interpreter start-up is never timed.
"""
import os
import sys
import time

try:
    import filelock
except ImportError as missing:
    print("skip python3 has no filelock (apt-get install python3-filelock): %s" % missing,
          flush=True)
    sys.exit(0)

folder = sys.argv[1]
locks = {
    # O_CREAT|O_EXCL of the lock file, close and unlink at release.
    "soft": filelock.SoftFileLock(os.path.join(folder, "py-soft.lck"), timeout=0),
    # flock(LOCK_EX|LOCK_NB) on the lock file, which stays; LOCK_UN and close at release.
    "flock": filelock.FileLock(os.path.join(folder, "py-flock.lck"), timeout=0),
}
print("ready filelock %s" % filelock.__version__, flush=True)
for line in sys.stdin:
    name, count = line.split()
    lock = locks.get(name)
    if lock is None:
        print("error no case %s" % name, flush=True)
        continue
    try:
        start = time.perf_counter()
        for _ in range(int(count)):
            lock.acquire()
            lock.release()
        print("%.9f" % (time.perf_counter() - start), flush=True)
    except Exception as failed:  # the bench reports it and ends the table
        print("error %s" % failed, flush=True)
for path in (lock.lock_file for lock in locks.values()):
    if os.path.exists(path):
        os.unlink(path)
