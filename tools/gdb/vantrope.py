# gdb extension for the Vantrope NG kernel, loaded by make debug:
# pretty-printers for its records, commands that show the frame, its
# depths and the crew as they stand in the target's memory, and a stop at
# every exception vector, where a fault lands, with the fault's report.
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


def _host_run(command, what):
    "a host program run to its end, its output; its words (less its name) as the command's error when it fails"
    try:
        done = subprocess.run(command, capture_output=True, text=True)
    except OSError as e:
        raise gdb.GdbError("%s: %s" % (what, e))
    if done.returncode != 0:
        tool = os.path.basename(command[0])
        words = done.stderr.strip().removeprefix(tool + ": ") or "%s ended with %d" % (tool, done.returncode)
        raise gdb.GdbError("%s: %s" % (what, words))
    return done.stdout


def _show(ppm, out, what):
    "vtcon's preview of the image in the file ppm, saved as the PNG out (None: numbered in frames/)"
    gdb.flush()
    try:
        subprocess.run([_host_tool("vtcon"), "--show", ppm] + (["--out", out] if out else []), check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        raise gdb.GdbError("%s: %s" % (what, e))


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


def _record_bytes(command, name):
    "a record of the kernel's as it stands in memory, its bytes and its size"
    try:
        record = gdb.parse_and_eval(name)
    except gdb.error as e:
        raise gdb.GdbError("%s: the image has no %s to read: %s" % (command, name, e))
    if record.address is None:
        raise gdb.GdbError("%s: the image keeps %s in no memory of its own (the compiler made it a value)" %
                           (command, name))
    return gdb.selected_inferior().read_memory(record.address, record.type.sizeof).tobytes()


def _frame_buffer(command, name, per_pixel):
    "a buffer of the frame's as it stands in memory, its size checked against FRAME_W x FRAME_H"
    raw = _record_bytes(command, name)
    try:
        width = int(gdb.parse_and_eval("FRAME_W"))
        height = int(gdb.parse_and_eval("FRAME_H"))
    except gdb.error as e:
        raise gdb.GdbError("%s: the image has no FRAME_W and FRAME_H to size %s by: %s" % (command, name, e))
    if len(raw) != width * height * per_pixel:
        raise gdb.GdbError("%s: %s holds %d bytes, not %dx%dx%d" % (command, name, len(raw), width, height,
                                                                   per_pixel))
    return width, height, raw


def _file_argument(command, arg):
    "the command's one optional FILE, or None"
    args = gdb.string_to_argv(arg)
    if len(args) > 1:
        raise gdb.GdbError("usage: %s [FILE]" % command)
    return args[0] if args else None


def _show_image(command, suffix, image, out):
    "the image, a file's bytes, saved as PNG and previewed by vtcon --show, as out or numbered in frames/"
    with tempfile.NamedTemporaryFile(prefix=command + "-", suffix=suffix) as f:
        f.write(image)
        f.flush()
        _show(f.name, out, command)


class VtFrame(gdb.Command):
    """vt-frame [FILE]: the colour buffer as it stands, saved as PNG and previewed.

Without FILE the frame is numbered in frames/ like the console's frames.
The buffer is read as it is now: at a breakpoint inside a render, the
frame so far."""

    def __init__(self):
        super().__init__("vt-frame", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arg, from_tty):
        out = _file_argument("vt-frame", arg)
        width, height, raster = _frame_buffer("vt-frame", "gpu_color", 3)
        _show_image("vt-frame", ".ppm", b"P6\n%d %d\n255\n" % (width, height) + raster, out)


class VtDepth(gdb.Command):
    """vt-depth [FILE]: the depth buffer as it stands, saved as a greyscale PNG and previewed.

The depths become greys by vtcon's rule (host/depth_image.h). Without
FILE the picture is numbered in frames/ like the console's frames; at a
breakpoint inside a render, the depths so far."""

    def __init__(self):
        super().__init__("vt-depth", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arg, from_tty):
        out = _file_argument("vt-depth", arg)
        width, height, raw = _frame_buffer("vt-depth", "gpu_depth", 4)
        # a greyscale PFM of the floats as the target holds them: a
        # negative scale for little-endian, rows bottom up
        row = width * 4
        rows = b"".join(raw[y * row:(y + 1) * row] for y in reversed(range(height)))
        _show_image("vt-depth", ".pfm", b"Pf\n%d %d\n-1.0\n" % (width, height) + rows, out)


class VtTris(gdb.Command):
    """vt-tris [FILE]: the mesh's triangles as the last render left them.

For each triangle its index, its corners on the screen (x, y and depth,
or "behind" for one on or behind the camera plane), whether it was culled
and why (a back face, a corner behind the camera, nothing on the screen)
and the pixels it wrote. build/vttris works them out with the host build
of the renderer from the records it reads here: the mesh and the camera's
matrices, the model matrix standing for the angle. With FILE, the frame
as it stands with each triangle's edges and index drawn over it (the back
faces dashed) is saved as PNG and previewed."""

    def __init__(self):
        super().__init__("vt-tris", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

    def invoke(self, arg, from_tty):
        out = _file_argument("vt-tris", arg)
        vttris = _host_tool("vttris")
        if not os.access(vttris, os.X_OK):
            raise gdb.GdbError("vt-tris: no %s (make host builds it)" % vttris)
        with tempfile.TemporaryDirectory(prefix="vt-tris-") as folder:
            for name in _host_run([vttris, "--list-records"], "vt-tris").split():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(_record_bytes("vt-tris", name))
            overlay = os.path.join(folder, "overlay.ppm")
            gdb.write(_host_run([vttris, "--records", folder] + (["--overlay", overlay] if out else []), "vt-tris"))
            if out:
                _show(overlay, out, "vt-tris")


# a vector table: four groups of 0x200 bytes by where the exception came
# from, each an entry of 0x80 bytes for each kind
VECTOR_TABLE = 0x800
VECTOR_GROUP = 0x200
VECTOR_ENTRY = 0x80
_VECTOR_KINDS = ("synchronous", "IRQ", "FIQ", "SError")
_VECTOR_SOURCES = ("the current EL with SP_EL0", "the current EL with SP_ELx", "a lower EL in AArch64",
                   "a lower EL in AArch32")
# the name QEMU's stub gave VBAR_EL1, that of the register it shares with
# AArch32, until QEMU 10.2 (Debian 12's 7.2 and 13's 10.0 among them)
_QEMU_NAMES = {"VBAR_EL1": "VBAR"}
# the vector tables the stops are at, {base: [the registers or the symbol that name it]}
_vector_tables = {}


def _register(*names):
    "the first of the registers named that the target has, unsigned; None when it has none of them"
    frame = gdb.selected_frame()
    for name in names:
        try:
            return int(frame.read_register(name)) & 0xFFFFFFFFFFFFFFFF
        except ValueError:
            pass
    return None


def _system_register(stem, el):
    "the register of that stem at level el (ESR at 2: ESR_EL2); None where the core lacks the level"
    name = "%s_EL%d" % (stem, el)
    return _register(name, _QEMU_NAMES.get(name, name))


def _current_el():
    # the stub has no CurrentEL, which QEMU cannot read raw, but its cpsr
    # is the whole PSTATE, the level in bits 3:2
    return _register("cpsr") >> 2 & 3


def _faulting_sp(el):
    "the sp of the code that took the exception to el: of its level or SP_EL0, as the mode SPSR_ELn saved says"
    mode = _system_register("SPSR", el) & 0xF
    from_el, own = mode >> 2, mode & 1
    if own and from_el == el:
        return _register("sp")
    return _register("SP_EL%d" % (from_el if own else 0))


def _cpu():
    # QEMU's stub numbers its threads from 1, a CPU each
    return gdb.selected_thread().ptid[1] - 1


def _find_vector_tables():
    "the image's own table (the Pi's board_fault_vectors), else the vector base of each level up to the core's"
    try:
        return {int(gdb.parse_and_eval("&board_fault_vectors")): ["board_fault_vectors"]}
    except gdb.error:
        pass
    tables = {}
    for el in range(1, _current_el() + 1):
        base = _system_register("VBAR", el)
        if base is not None:
            tables.setdefault(base, []).append("VBAR_EL%d" % el)
    return tables


class VectorStop(gdb.Breakpoint):
    "a stop at one entry of a vector table: silent, the stop event tells the exception"

    def __init__(self, base, offset):
        super().__init__("*%#x" % (base + offset), internal=True)
        self.silent = True
        self.base = base
        self.offset = offset

    def words(self, el):
        "the exception to level el this entry takes, and where the entry is, by the register of el that names it"
        names = _vector_tables[self.base]
        table = "VBAR_EL%d" % el if "VBAR_EL%d" % el in names else names[0]
        return "%s exception to EL%d, from %s: the vector at %#x, %s + %#x" % (
            _VECTOR_KINDS[self.offset % VECTOR_GROUP // VECTOR_ENTRY], el, _VECTOR_SOURCES[self.offset // VECTOR_GROUP],
            self.base + self.offset, table, self.offset)


def _arm_vector_stops():
    "a stop at each of the 16 entries of every vector table, said once"
    _vector_tables.update(_find_vector_tables())
    for base in _vector_tables:
        for offset in range(0, VECTOR_TABLE, VECTOR_ENTRY):
            VectorStop(base, offset)
    gdb.write("vt-fault: a fault stops gdb at its exception vector, in the table at %s\n" % " and at ".join(
        "%#x (%s)" % (base, ", ".join(names)) for base, names in _vector_tables.items()))


def _in_vectors(pc):
    return any(base <= pc < base + VECTOR_TABLE for base in _vector_tables)


def _stack_memory(folder):
    "the stack's bytes from the target, as vtfault's --memory; none where they cannot be read"
    try:
        bottom = int(gdb.parse_and_eval("&_stack_bottom"))
        top = int(gdb.parse_and_eval("&_stack_top"))
        raw = gdb.selected_inferior().read_memory(bottom, top - bottom).tobytes()
    except gdb.error:
        return []
    path = os.path.join(folder, "stack")
    with open(path, "wb") as f:
        f.write(raw)
    return ["--memory", "%s@%#x" % (path, bottom)]


def _memory_map(folder):
    "QEMU's memory map through its monitor, as vtfault's --mtree; none where the stub runs no monitor commands"
    try:
        text = gdb.execute("monitor info mtree -f", to_string=True)
    except gdb.error:
        return []
    path = os.path.join(folder, "mtree")
    with open(path, "w") as f:
        f.write(text.replace("\r\n", "\n"))
    return ["--mtree", path]


def _vtfault(args):
    "vtfault's report on the image, with the stack and the memory map read from the target"
    with tempfile.TemporaryDirectory(prefix="vt-fault-") as folder:
        command = [_host_tool("vtfault"), "--elf", gdb.current_progspace().filename] + args
        return _host_run(command + _stack_memory(folder) + _memory_map(folder), "vt-fault")


def _fault_report():
    "the report of the exception the registers of the core's level hold, and what they hold it as"
    el = _current_el()
    if el == 0:
        raise gdb.GdbError("vt-fault: the core is at EL0, where no exception is taken")
    esr, elr, far = (_system_register(stem, el) for stem in ("ESR", "ELR", "FAR"))
    args = ["--esr", "%#x" % esr, "--elr", "%#x" % elr, "--far", "%#x" % far, "--cpu", str(_cpu())]
    pc = _register("pc")
    if _in_vectors(pc):
        regs = (_faulting_sp(el), _register("x29"), _register("x30"))
        return _vtfault(args + [v for flag, r in zip(("--sp", "--fp", "--lr"), regs) for v in (flag, "%#x" % r)])
    if esr == 0:
        return "vt-fault: the core is at %#x, at no exception vector, and ESR_EL%d holds no exception\n" % (pc, el)
    return ("vt-fault: the core is at %#x, at no exception vector, so it is taking no fault; ESR_EL%d still holds "
            "the last exception taken at EL%d, told without a backtrace (sp, x29 and x30 have moved on since):\n"
            % (pc, el, el)) + _vtfault(args)


def _on_stop(event):
    "the stops armed at the first stop (gdb's connection), and the report where one of them is hit"
    if not _vector_tables:
        _arm_vector_stops()
    hit = [b for b in getattr(event, "breakpoints", []) if isinstance(b, VectorStop)]
    if not hit:
        return
    el = _current_el()
    gdb.write("vt-fault: CPU %d took a %s\n" % (_cpu(), hit[0].words(el)))
    if _in_vectors(_system_register("ELR", el)):
        gdb.write("vt-fault: this one came from the vectors themselves, where no handler lies: the core takes one "
                  "after another there, the kernel's own fault the first of them\n")
    try:
        gdb.write(_fault_report())
    except gdb.GdbError as e:
        gdb.write("%s\n" % e)


class VtFault(gdb.Command):
    """vt-fault: the fault the core took, from its registers as they stand.

At an exception vector, where gdb stops by itself when a fault comes,
or elsewhere in its table, the report is that fault's, as build/vtfault writes it: ESR, ELR and
FAR of the level the vector is at, the faulting instruction's function
and source line, what lies at the fault address, and the backtrace from
sp, x29 and x30 through the stack, read from the target with QEMU's
memory map. Anywhere else no fault is being taken, but ESR still holds
the last exception the core took at its level: the report tells that
one, marked as such and without a backtrace, since sp, x29 and x30 have
moved on; an ESR of 0 holds none."""

    def __init__(self):
        super().__init__("vt-fault", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        if arg.strip():
            raise gdb.GdbError("usage: vt-fault")
        gdb.write(_fault_report())


gdb.printing.register_pretty_printer(gdb.current_objfile() or gdb.current_progspace(), _printers(), replace=True)
VtAgents()
VtFrame()
VtDepth()
VtTris()
VtFault()
gdb.events.stop.connect(_on_stop)
