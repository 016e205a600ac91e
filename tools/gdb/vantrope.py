# gdb extension for the Vantrope NG kernel, loaded by make debug:
# pretty-printers for its records, and commands that show the frame and
# the crew as they stand in the target's memory.
import os
import subprocess
import tempfile

import gdb
import gdb.printing

# the console client scripts/debug boots the machine with, as gdb starts
# (gdb's folder may change later)
_VTCON = os.path.abspath(os.environ["VTCON"]) if os.environ.get("VTCON") else ""


def _matrix_rows(m):
    # column-major: the element of row r and column c is at 4*c + r
    return [[float(m[4 * c + r]) for c in range(4)] for r in range(4)]


def _matrix_text(name, m, indent):
    lines = []
    for r, row in enumerate(_matrix_rows(m)):
        label = name if r == 0 else ""
        lines.append("%s%-5s | %s |" % (indent, label, " ".join("%12.6g" % v for v in row)))
    return "\n".join(lines)


def _address(pointer):
    return "%#x" % int(pointer)


class GpuContextPrinter:
    "gpu_context: the frame's size and buffers, then each matrix as four rows of four"

    def __init__(self, val):
        self.val = val

    def to_string(self):
        v = self.val
        head = "gpu_context %dx%d, colour %s, depth %s, mvp %s" % (
            int(v["width"]), int(v["height"]), _address(v["color"]), _address(v["depth"]),
            "stale" if int(v["mvp_dirty"]) else "current")
        mats = [_matrix_text(n, v[n], "  ") for n in ("model", "view", "proj", "mvp")]
        return "\n".join([head] + mats)


class GpuVertexPrinter:
    "gpu_vertex: position and colour"

    def __init__(self, val):
        self.val = val

    def to_string(self):
        v = self.val
        rgb = [int(v[c]) for c in "rgb"]
        return "(%g, %g, %g) #%02x%02x%02x" % (float(v["x"]), float(v["y"]), float(v["z"]), *rgb)


def _kernel_name(table, index, fallback):
    "an entry of one of the kernel's own name tables, as the shell looks it up"
    sym = gdb.lookup_static_symbol(table)
    if sym is None:
        return fallback
    names = sym.value()
    lo, hi = names.type.range()
    return names[index].string() if lo <= index <= hi else fallback


class VtAgentPrinter:
    "vt_agent: the line the shell's agent listing prints for it"

    def __init__(self, val):
        self.val = val

    def to_string(self):
        v = self.val
        return "%s [%d] %s / %s (eta %d)" % (
            v["name"].string(length=_name_length(v["name"])), int(v["id"]),
            _kernel_name("role_names", int(v["role"]), "unknown"),
            _kernel_name("state_names", int(v["state"]), "?"), int(v["eta"]))


def _name_length(name):
    size = name.type.sizeof
    raw = bytes(int(name[i]) & 0xFF for i in range(size))
    return raw.index(0) if 0 in raw else size


def _host_tool(name):
    "a host program of the build: beside the vtcon scripts/debug boots the machine with, else beside the image"
    # a Pi's image lies in a folder of its board's (build/raspi3b/), the programs above it
    folder = os.path.dirname(_VTCON or gdb.current_progspace().filename)
    return os.path.join(folder, name)


def _printers():
    pp = gdb.printing.RegexpCollectionPrettyPrinter("vantrope")
    pp.add_printer("gpu_context", "^gpu_context$", GpuContextPrinter)
    pp.add_printer("gpu_vertex", "^gpu_vertex$", GpuVertexPrinter)
    pp.add_printer("vt_agent", "^vt_agent$", VtAgentPrinter)
    return pp


class VtAgents(gdb.Command):
    """vt-agents: the agent crew as the registry holds it in memory."""

    def __init__(self):
        super().__init__("vt-agents", gdb.COMMAND_DATA)

    def invoke(self, arg, from_tty):
        agents = gdb.parse_and_eval("vt_agents")
        slots = agents.type.range()[1] + 1
        n = int(gdb.parse_and_eval("vt_nagents"))
        if not 0 <= n <= slots:
            raise gdb.GdbError("vt_nagents is %d, not 0..%d: the registry is not set up yet" % (n, slots))
        gdb.write("agent crew: %d of %d slots\n" % (n, slots))
        for i in range(n):
            gdb.write("  %s\n" % VtAgentPrinter(agents[i]).to_string())


class VtFrame(gdb.Command):
    """vt-frame [FILE]: the colour buffer as it stands, saved as PNG and previewed.

Without FILE the frame is numbered in frames/ like the console's frames.
The buffer is read as it is now: at a breakpoint inside a render, the
frame so far."""

    def __init__(self):
        super().__init__("vt-frame", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arg, from_tty):
        args = gdb.string_to_argv(arg)
        if len(args) > 1:
            raise gdb.GdbError("usage: vt-frame [FILE]")
        color = gdb.parse_and_eval("gpu_color")
        width = int(gdb.parse_and_eval("FRAME_W"))
        height = int(gdb.parse_and_eval("FRAME_H"))
        size = color.type.sizeof
        if size != width * height * 3:
            raise gdb.GdbError("gpu_color holds %d bytes, not %dx%dx3" % (size, width, height))
        raster = gdb.selected_inferior().read_memory(color.address, size).tobytes()
        vtcon = _host_tool("vtcon")
        with tempfile.NamedTemporaryFile(prefix="vt-frame-", suffix=".ppm") as ppm:
            ppm.write(b"P6\n%d %d\n255\n" % (width, height) + raster)
            ppm.flush()
            command = [vtcon, "--show", ppm.name] + (["--out", args[0]] if args else [])
            try:
                subprocess.run(command, check=True)
            except (OSError, subprocess.CalledProcessError) as e:
                raise gdb.GdbError("vt-frame: %s" % e)


gdb.printing.register_pretty_printer(gdb.current_objfile() or gdb.current_progspace(), _printers(), replace=True)
VtAgents()
VtFrame()
