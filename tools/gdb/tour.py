# the pictures and excerpts of docs/tour.md, taken by gdb at breakpoints
# on the way of gpu cube 30 through the real kernel: run by scripts/tour
# after the extension (vantrope.py, whose commands and helpers it uses),
# on a machine scripts/debug started halted. vtcon, attached to the
# console, types the commands and saves the frame the line carries; the
# stops are breakpoints and hit counts, never times, so every run takes
# the same pictures
import os
import signal
import subprocess
import tempfile
import threading

import gdb

_OUT = os.environ["VT_TOUR_OUT"]
COMMANDS = ("gpu cube 30", "gpu ppm")
# the triangle whose set-up the half-drawn frame is taken at: at 30
# degrees the front face (0 and 1) and the first of the left face's (6)
# are drawn, the left face's second (7) not yet
HALF_AT = 7


def _frames():
    "each frame of the backtrace as function, source line, and whether the optimiser inlined it"
    # no addresses or arguments, which another compiler (Debian 13's clang)
    # gives otherwise: the functions and their lines it gives alike
    rows = []
    frame = gdb.newest_frame()
    while frame is not None:
        sal = frame.find_sal()
        place = "%s:%d" % (os.path.normpath(sal.symtab.filename), sal.line) if sal.symtab else "?"
        rows.append((frame.name() or "?", place, "inlined" if frame.type() == gdb.INLINE_FRAME else ""))
        frame = frame.older()
    width = [max(len(r[i]) for r in rows) for i in range(2)]
    return "".join(("#%d  %-*s  %-*s  %s" % (n, width[0], r[0], width[1], r[1], r[2])).rstrip() + "\n"
                   for n, r in enumerate(rows))


def _matrices():
    "the context's model and mvp matrices as the printer shows them"
    ctx = gdb.parse_and_eval("gpu_ctx")
    return "".join(_matrix_text(name, ctx[name], "") + "\n" for name in ("model", "mvp"))


def _to_key_wait():
    "on to the kernel's next wait for a key: all it had to say before it is out"
    gdb.Breakpoint("uart_getc", temporary=True)
    gdb.execute("continue")


def _excerpt(name, text):
    with open(os.path.join(_OUT, name + ".txt"), "w") as f:
        f.write(text)


def _picture(command, name):
    "the picture the command saves, named; what it prints"
    return gdb.execute("%s %s" % (command, os.path.join(_OUT, name + ".png")), to_string=True)


class _Console:
    "vtcon attached to the console, typing the commands; gdb interrupted should it end before the last stop"

    def __init__(self, folder):
        self.folder = folder
        self.log = open(os.path.join(folder, "vtcon.out"), "w+")
        command = [_host_tool("vtcon"), "--attach", os.environ["VT_CONSOLE"], "--frames", folder, "--no-preview",
                   "--timeout", "120"]
        for c in COMMANDS:
            command += ["--cmd", c]
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        self.waiting = True
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        self.process.wait()
        if self.waiting:
            os.kill(os.getpid(), signal.SIGINT)

    def said(self):
        self.log.seek(0)
        return self.log.read()

    def run_to(self, stop):
        "on to the breakpoint stop; an error with vtcon's words when the kernel stopped elsewhere"
        hits = stop.hit_count
        gdb.execute("continue")
        if stop.hit_count == hits:
            raise gdb.GdbError("tour: the kernel did not reach %s; vtcon said:\n%s" % (stop.location, self.said()))

    def end(self):
        "on to the kernel's wait for a key after the last command, the frame and the prompt out; vtcon's saved frame"
        self.waiting = False
        _to_key_wait()
        if self.process.wait() != 0:
            raise gdb.GdbError("tour: vtcon ended with %d:\n%s" % (self.process.returncode, self.said()))
        return os.path.join(self.folder, "frame-0001.png")


def _tour():
    with tempfile.TemporaryDirectory(prefix="vt-tour-") as folder:
        half = gdb.Breakpoint("ossel_draw_tri")
        half.ignore_count = HALF_AT
        # the banner goes to no one before vtcon is there: the one prompt
        # it meets before its commands is the answer to its empty line
        _to_key_wait()
        console = _Console(folder)
        console.run_to(half)
        _picture("vt-frame", "half")
        _excerpt("backtrace", _frames())
        _excerpt("matrices", _matrices())
        half.delete()

        # the render done, the dump about to send it
        dump = gdb.Breakpoint("ossel_nesk_dump_ppm")
        console.run_to(dump)
        _picture("vt-depth", "depth")
        _excerpt("tris", _picture("vt-tris", "tris"))
        dump.delete()
        os.replace(console.end(), os.path.join(_OUT, "line.png"))


# gdb's batch mode ends 0 after a script that failed: the failure ends it 1
try:
    _tour()
except Exception as e:
    gdb.write("%s\n" % e, gdb.STDERR)
    gdb.execute("quit 1")
