"""Runs the README's command blocks in order, as a newcomer pasting them would.

Every fenced block whose info string is `sh` is run, one after another, in
one bash session started in the source tree (so a `cd` or an `export` in one
block holds for the next ones), with `set -e`: a command that fails fails the
test, naming the block. A block directly followed by a `text` block must
print exactly that text (standard output and standard error together). A
block preceded by the line `<!-- readme-test: skip -->` is shown to readers
but not run (the test suite's own command, which would run this test again).

usage: readme_test.py SOURCE_DIR [--update]

With --update the `text` blocks are rewritten with what their commands print
now (review the change before committing it).
"""

import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*$")
SKIP = "<!-- readme-test: skip -->"


def blocks(text):
    """(info, body, skipped, line, first, last) for each fenced block, in
    order; first and last are the indexes of the body's lines."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        skipped = start > 0 and lines[start - 1].strip() == SKIP
        found.append((m.group(1), "\n".join(body) + "\n", skipped, start + 1, start + 1, i))
        i += 1
    return found


def main():
    source = os.path.abspath(sys.argv[1])
    update = "--update" in sys.argv[2:]
    readme = os.path.join(source, "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    found = blocks(text)
    runs = []
    for n, (info, body, skipped, line, _, _) in enumerate(found):
        if info != "sh" or skipped:
            continue
        expected, place = None, None
        if n + 1 < len(found) and found[n + 1][0] == "text":
            expected, place = found[n + 1][1], found[n + 1][4:6]
        runs.append((body, expected, line, place))
    if not runs:
        print("README.md has no sh blocks")
        return 1

    separator = "@@readme-block-end@@"
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "readme.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("set -e\n")
            for k, (body, _, _, _) in enumerate(runs):
                path = os.path.join(scratch, f"block{k}.sh")
                with open(path, "w", encoding="utf-8") as b:
                    b.write(body)
                f.write(f"source {path}\necho {separator}\n")
        env = dict(os.environ)
        env.pop("CDPATH", None)
        done = subprocess.run(["bash", script], cwd=source, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=1200)
    outputs = done.stdout.split(separator + "\n")
    failures = 0
    replaced = text.split("\n")
    for k, (body, expected, line, place) in reversed(list(enumerate(runs))):
        if update and place is not None and k < len(outputs) - 1:
            replaced[place[0]:place[1]] = outputs[k].rstrip("\n").split("\n")
    if update:
        with open(readme, "w", encoding="utf-8") as f:
            f.write("\n".join(replaced))
    for k, (body, expected, line, place) in enumerate(runs):
        if k >= len(outputs) - 1:
            print(f"README.md line {line}: the block failed (bash exit status {done.returncode}):")
            print(body)
            print("its output:\n" + (outputs[k] if k < len(outputs) else ""))
            return 1
        if expected is not None and outputs[k] != expected:
            failures += 1
            print(f"README.md line {line}: the block printed\n{outputs[k]}\ninstead of\n{expected}")
    print(f"{len(runs)} README blocks run, {failures} with other output than shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
