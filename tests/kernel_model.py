#!/usr/bin/env python3
"""The kernel model of docs/kernel_model.md: each kernel's time at 1080p and 4K on
four classes of GPU, as the largest of its DRAM, L1, shared-memory, issue and
latency bounds, plus the last wave's tail and the launch.

Its inputs from the machine code are the shapes in src/gpu/kernels/kernel_geometry.h
(loads per thread, rows per thread, blocks per SM), which tests/kernel_sass_test.cpp
checks against the fatbin, and the instruction counts that test prints for sm_86.
Prints the markdown tables the document shows."""
import math
import re
import sys
from pathlib import Path

GEOMETRY = Path(__file__).resolve().parent.parent / "src/gpu/kernels/kernel_geometry.h"


def geometry():
    text = GEOMETRY.read_text()
    values = {}
    for name, expression in re.findall(r"constexpr int (\w+) =\s*([^;]+);", text):
        values[name] = int(eval(re.sub(r"\b[a-z_]+\b", lambda m: str(values[m.group(0)]),
                                       expression).replace("/", "//")))
    return values


# sms, SM clock (GHz), DRAM peak (GB/s), reachable share, loaded latency (ns), threads/SM,
# L2 (MB), host link
GPUS = {
    "GTX 1650 (GDDR6)": (14, 1.59, 192, 0.85, 550, 1024, 1, "PCIe 3.0 x16"),
    "RTX 3080": (68, 1.71, 760, 0.88, 600, 1536, 5, "PCIe 4.0 x16"),
    "RTX 4090": (128, 2.52, 1008, 0.88, 550, 1536, 72, "PCIe 4.0 x16"),
    "H100 SXM": (132, 1.98, 3350, 0.90, 700, 2048, 50, "PCIe 5.0 x16"),
}
SIZES = {"1920x1080": (1920, 1080), "3840x2160": (3840, 2160)}
LAUNCH_US = 3.0  # a launch and the ramp of its first wave, back to back on one stream


def kernels(g):
    fast_pixels = g["fast_kernel_rows"] * g["fast_kernel_bytes"] / 3
    fast_rows_read = g["fast_kernel_rows"] + 4
    return {
        # threads/block, registers, pixels/thread, global load instructions/px, L1 wavefronts per
        # load, shared loads/px, instructions/px (sm_86, static), DRAM bytes a warp has in flight,
        # rows of round trips a lone block makes, grid from (width, height)
        "reference": dict(
            threads=256, registers=40, loads=75.0, wavefronts=1.5, shared=0.0, instructions=263,
            in_flight=96, trips=2,
            grid=lambda w, h: math.ceil(w / 16) * math.ceil(h / 16)),
        "tiled": dict(
            threads=g["tiled_threads"], registers=78,
            loads=g["tiled_loads_per_thread"] / g["tiled_rows"], wavefronts=1.0,
            shared=120 / g["tiled_rows"], instructions=723 / g["tiled_rows"],
            in_flight=4 * g["tiled_tile_rows"] * g["tiled_row_words"] / (g["tiled_threads"] / 32),
            trips=2,
            grid=lambda w, h: math.ceil(w / g["tiled_block_x"])
            * math.ceil(h / (g["tiled_rows"] * g["tiled_block_y"]))),
        "fast": dict(
            threads=g["fast_kernel_block_x"] * g["fast_kernel_block_y"], registers=128,
            loads=fast_rows_read * 9 / fast_pixels, wavefronts=4.0, shared=0.0,
            instructions=2068 / fast_pixels, in_flight=32 * g["fast_kernel_bytes"] + 16,
            trips=fast_rows_read,
            grid=lambda w, h: math.ceil(3 * w / (g["fast_kernel_bytes"] * g["fast_kernel_block_x"]))
            * math.ceil(h / (g["fast_kernel_rows"] * g["fast_kernel_block_y"]))),
    }


def blocks_per_sm(kernel, threads_per_sm):
    by_threads = threads_per_sm // kernel["threads"]
    by_registers = 65536 // (kernel["registers"] * kernel["threads"])
    return min(by_threads, by_registers, 16)


def model(kernel, gpu, width, height):
    sms, ghz, peak, share, latency_ns, threads_per_sm, _, _ = gpu
    pixels = width * height
    dram_bytes = (width + 4) * (height + 4) * 3 + pixels * 3
    reach = peak * share * 1e9
    floor_peak = dram_bytes / (peak * 1e9) * 1e6
    dram = dram_bytes / reach * 1e6
    per_sm_cycles = pixels / sms / (ghz * 1e9) * 1e6
    l1 = per_sm_cycles * kernel["loads"] * kernel["wavefronts"] / 32
    shared = per_sm_cycles * kernel["shared"] / 32
    issue = per_sm_cycles * kernel["instructions"] / 32 / 4
    resident = blocks_per_sm(kernel, threads_per_sm)
    warps = resident * kernel["threads"] // 32
    in_flight = sms * warps * kernel["in_flight"] / (latency_ns * 1e-9)
    latency = dram_bytes / in_flight * 1e6
    bounds = {"DRAM": dram, "L1": l1, "shared": shared, "issue": issue, "latency": latency}
    bound = max(bounds, key=bounds.get)
    body = bounds[bound]
    blocks = kernel["grid"](width, height)
    slots = sms * resident
    last = blocks % slots or slots
    # The last wave runs no faster than a lone block's round trips.
    tail = max(0.0, kernel["trips"] * latency_ns * 1e-3 - body * last / blocks)
    total = body + tail + LAUNCH_US
    return dict(floor_peak=floor_peak, floor=dram, bound=bound, bounds=bounds, waves=blocks / slots,
                blocks=blocks, slots=slots, warps=warps, tail=tail, total=total,
                ratio=total / dram, reachable_gbs=reach / 1e9)


def main():
    g = geometry()
    ks = kernels(g)
    print("| GPU | image | kernel | warps/SM | blocks (waves) | DRAM | L1 | shared | issue | "
          "latency | bound | tail | modelled | x reachable floor |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for gpu_name, gpu in GPUS.items():
        for size_name, (w, h) in SIZES.items():
            for name, kernel in ks.items():
                m = model(kernel, gpu, w, h)
                b = m["bounds"]
                print(f"| {gpu_name} | {size_name} | {name} | {m['warps']} | {m['blocks']} "
                      f"({m['waves']:.2f}) | {b['DRAM']:.1f} | {b['L1']:.1f} | {b['shared']:.1f} | "
                      f"{b['issue']:.1f} | {b['latency']:.1f} | {m['bound']} | {m['tail']:.1f} | "
                      f"{m['total']:.1f} us | {m['ratio']:.2f} |")
    print()
    print("| GPU | reachable DRAM | floor 1080p (peak / reachable) | floor 4K (peak / reachable) |")
    print("| --- | --- | --- | --- |")
    for gpu_name, gpu in GPUS.items():
        a = model(ks["fast"], gpu, 1920, 1080)
        c = model(ks["fast"], gpu, 3840, 2160)
        print(f"| {gpu_name} | {gpu[3] * 100:.0f}% of {gpu[2]} GB/s = {a['reachable_gbs']:.0f} GB/s | "
              f"{a['floor_peak']:.1f} / {a['floor']:.1f} us | {c['floor_peak']:.1f} / {c['floor']:.1f} us |")
    print()
    rtx = GPUS["RTX 3080"]
    print("| kernel | global loads/px | DRAM bytes/px | 4K on an RTX 3080 | x reachable floor |")
    print("| --- | --- | --- | --- | --- |")
    for name, kernel in ks.items():
        m = model(kernel, rtx, 3840, 2160)
        bytes_px = ((3844 * 2164 * 3) + 3840 * 2160 * 3) / (3840 * 2160)
        print(f"| {name} | {kernel['loads']:.3g} | {bytes_px:.2f} | {m['total']:.0f} us ({m['bound']}) | "
              f"{m['ratio']:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
