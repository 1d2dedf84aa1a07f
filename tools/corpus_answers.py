#!/usr/bin/env python3
"""Runs every corpus document through tessel-extractd under a few option sets
and prints one answer per line ("{path}\t{options}\t{answer}"), sorted, so two
builds' answers can be compared with diff.

    tools/corpus_answers.py build/tessel-extractd ../shared/corpus > answers.tsv

Each request is sent once the one before it has been answered (end of input
drops queued work). A request that takes longer than the timeout, or whose
process dies, is recorded as such and the sidecar is started again; the
sidecar runs under a 4 GiB address-space limit so a runaway reader fails
instead of taking the machine.
"""
import json
import os
import queue
import resource
import subprocess
import sys
import threading

OPTION_SETS = [
    {},
    {"maxChars": 1000},
    {"maxBodyChars": 700},
    {"maxChars": 40, "maxBodyChars": 25},
    {"tokenize": True, "maxBodyChars": 5000},
    {"maxChars": 100000},
]
TIMEOUT_SECONDS = 30
ADDRESS_SPACE = 4 << 30


def documents(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name != "MANIFEST.tsv":
                yield os.path.join(folder, name)


class Sidecar:
    def __init__(self, binary):
        self.binary = binary
        self.start()

    def start(self):
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
        self.proc = subprocess.Popen([self.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     preexec_fn=limit)
        self.lines = queue.Queue()
        threading.Thread(target=self.pump, args=(self.proc, self.lines), daemon=True).start()

    @staticmethod
    def pump(proc, lines):
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    def ask(self, request):
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        try:
            line = self.lines.get(timeout=TIMEOUT_SECONDS)
        except queue.Empty:
            line = b'{"timeout": true}'
            self.proc.kill()
        if line is None:
            line = b'{"died": true}'
        answer = json.loads(line.decode("utf-8"))
        if "timeout" in answer or "died" in answer:
            self.proc.wait()
            self.start()
        return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    binary, root = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    sidecar = Sidecar(binary)
    out = []
    for path in documents(root):
        rel = os.path.relpath(path, root)
        if only and not rel.startswith(only):
            continue
        ext = os.path.splitext(path)[1].lstrip(".")
        for index, options in enumerate(OPTION_SETS):
            request = {"version": 1, "requestId": "r", "command": "extract_file",
                       "path": os.path.abspath(path), "ext": ext}
            request.update(options)
            answer = sidecar.ask(request)
            answer.pop("requestId", None)
            out.append(f"{rel}\t{index}\t{json.dumps(answer, sort_keys=True, ensure_ascii=False)}")
    sidecar.close()
    sys.stdout.write("\n".join(sorted(out)) + "\n")


if __name__ == "__main__":
    main()
