#!/usr/bin/python3
"""A measurement server built on pymodbus, a Modbus implementation we did not write.

Serves the register map for N sensors on <address>:502 and prints one line per request:
  REQ <ms since start> read <first register number> <count>
  REQ <ms since start> write <register number> <value>
Commands on stdin: "set <register number> <value>" (answered "OK set ..."), EOF quits.
"""
import argparse
import asyncio
import socket
import sys
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

START = time.monotonic()


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def now_ms():
    return int((time.monotonic() - START) * 1000)


class LoggingContext(ModbusSlaveContext):
    # With zero_mode off, the datastore address handed on is the register number.
    def getValues(self, fc_as_hex, address, count=1):
        if fc_as_hex == 3:
            out(f"REQ {now_ms()} read {address + 1} {count}")
        return super().getValues(fc_as_hex, address, count)

    def setValues(self, fc_as_hex, address, values):
        if fc_as_hex in (6, 16):
            out(f"REQ {now_ms()} write {address + 1} {values[0]}")
        super().setValues(fc_as_hex, address, values)


def register_map(sensors, size):
    regs = [0] * (size + 1)  # index = register number

    def put32(reg, v):
        v &= 0xFFFFFFFF
        regs[reg] = v >> 16
        regs[reg + 1] = v & 0xFFFF

    regs[1], regs[2], regs[3] = 27941, 45431, 1
    regs[16] = sensors
    for i in range(sensors):
        regs[256 + i] = 20000 + i
        b = 512 + 128 * i
        if b + 48 > size:
            continue
        put32(b, -1000 * (i + 1))
        regs[b + 3] = 1
        regs[b + 6] = i + 1
        regs[b + 8] = (15 << 8) | 3
        regs[b + 9] = 2021
        put32(b + 10, -5999)
        put32(b + 12, 5999)
        name = f"pm{i}".encode("cp1251").ljust(32, b"\0")
        for k in range(16):
            regs[b + 32 + k] = (name[2 * k] << 8) | name[2 * k + 1]
    return regs


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=502)
    ap.add_argument("--sensors", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    args = ap.parse_args()

    # Another server on the same address would answer in our place: refuse to start.
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind((args.address, args.port))
    except OSError as exc:
        out(f"ERROR {args.address}:{args.port}: {exc}")
        sys.exit(2)
    finally:
        probe.close()

    regs = register_map(args.sensors, args.size)
    block = ModbusSequentialDataBlock(1, regs[1:])
    slave = LoggingContext(hr=block, zero_mode=False)
    context = ModbusServerContext(slaves=slave, single=True)
    server = await StartAsyncTcpServer(context=context, address=(args.address, args.port),
                                       defer_start=True)
    task = asyncio.create_task(server.serve_forever())
    loop = asyncio.get_running_loop()

    # READY only once the port accepts connections.
    for _ in range(200):
        try:
            with socket.create_connection((args.address, args.port), timeout=0.2):
                break
        except OSError:
            await asyncio.sleep(0.05)
    out(f"DEVICE server {args.address}:{args.port}")
    out("READY")

    done = asyncio.Event()

    def read_stdin():
        for line in sys.stdin:
            words = line.split()
            if len(words) == 3 and words[0] == "set":
                block.setValues(int(words[1]), [int(words[2]) & 0xFFFF])
                loop.call_soon_threadsafe(out, "OK " + " ".join(words))
        loop.call_soon_threadsafe(done.set)

    threading.Thread(target=read_stdin, daemon=True).start()
    await done.wait()
    await server.shutdown()
    task.cancel()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
