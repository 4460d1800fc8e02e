#!/usr/bin/env bash
# Ctrl+C during a long `tally` job: the first SIGINT while the job's task
# runs cancels it as a failure would ("Cancelled" once, exit status 1), and
# every file is as it was: the index files of a reindex, the older file
# under an export's name, the table an import appended to. The command runs on a pseudo-terminal, so that its
# progress line shows when its task is under way; the signal is sent then.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

make_table="$(dirname "$tally")/bench_make_table"
"$make_table" big.dbf 300000 --realistic >/dev/null || fail "making the table"
printf 'DBF=big.dbf\nINDEX=name.idc STRUPR [NAME]\nINDEX=city.idc [CITY] STRCAT [NAME]\nNNAME\n' >big.hdc
"$tally" reindex big.hdc --quiet 2>/dev/null || fail "first reindex"
printf 'an older file\r\n' >out.csv
"$tally" export-csv big.hdc in.csv --quiet || fail "export of the import's source"

/usr/bin/python3 - "$tally" <<'PY' || fail "interrupted jobs"
import hashlib, os, pty, re, signal, subprocess, sys, time

tally = sys.argv[1]
files = ["big.dbf", "name.idc", "city.idc", "big.hdc", "out.csv", "in.csv"]

def digests():
    return {f: hashlib.sha256(open(f, "rb").read()).hexdigest() for f in files}

def interrupt(args, task):
    """Runs tally with stderr on a terminal, sends SIGINT once the task's
    progress line shows; answers the exit status and what stderr showed."""
    leader, follower = pty.openpty()
    p = subprocess.Popen([tally] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    shown, sent, deadline = b"", False, time.time() + 60
    while time.time() < deadline:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # The terminal closed: the program ended.
            break
        if not chunk:
            break
        shown += chunk
        if not sent and ("\r%s: " % task).encode() in shown:
            p.send_signal(signal.SIGINT)
            sent = True
    status = p.wait(timeout=60)
    os.close(leader)
    assert sent, shown
    return status, shown.decode("latin-1")

before = digests()
for args, task in ((["reindex", "big.hdc"], "Rebuilding indices"),
                   (["export-csv", "big.hdc", "out.csv"], "Exporting records"),
                   (["import-csv", "big.hdc", "in.csv"], "Importing records")):
    status, shown = interrupt(args, task)
    assert status == 1, (args, status, shown)
    # What reads on the screen: the progress lines wiped.
    text = re.sub(r"\r[^\r\n]*?\x1b\[K", "", shown).replace("\r\n", "\n")
    assert text == "%s...\nCancelled\n" % task, (args, shown)
    assert digests() == before, args
    assert sorted(os.listdir(".")) == sorted(files), os.listdir(".")
print("ok")
PY

# The table goes on as before.
expect "reindex after the interrupts" 0 "" "Rebuilding indices...
..OK" -- "$tally" reindex big.hdc

finish "interrupt: reindex, export and import cancelled by SIGINT"
