#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets: a few well-formed frames, records and files per
target (and one damaged or torn case each), laid out as each harness reads its data, so that
fuzzing starts from the paths a real device or a real file takes. Run from anywhere; it
rewrites fuzz/corpus/<target>/ beside itself."""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


def cp1251(text, width):
    return text.encode("cp1251")[:width].ljust(width, b" ")


# Converter sensor: 12-byte frames behind BF B5 D5 BD, and the identification record.
FRAME_MARKER = b"\xBF\xB5\xD5\xBD"
RECORD_MARKER = b"\xDD\xCC\xBB\xAA"


def bepvt_frame(first, second):
    return FRAME_MARKER + struct.pack(">II", first & 0xFFFFFFFF, second & 0xFFFFFFFF)


def table(value_width, count_width, precise, repeat_count=False):
    out = b""
    for k in range(21):
        value = (10 - k) * (100 if precise else 1)
        count = 5000 + 400 * k
        if repeat_count and k == 11:
            count = 5000 + 400 * 10
        out += value.to_bytes(value_width, "big", signed=True)
        out += count.to_bytes(count_width, "big", signed=True)
    return out


def bepvt_record(precise):
    kind, variant, accuracy = (3, 0, 0x2C) if precise else (1, 0, 0)
    head = RECORD_MARKER + struct.pack(">H", 1234) + bytes([kind, variant, accuracy, 0, 0, 0])
    head += bytes([15, 6, 20, 21])  # 15.06.2021
    head += struct.pack(">hhhh", 8, 0, 20, 30)  # periods, (unused), zero range, preset range
    head += cp1251("мкм", 4)
    body = table(4 if precise else 2, 4, precise)
    tail = cp1251("Стойка 3", 16) + struct.pack(">I", 0x1FFFFF) + b"\x55\x55"
    return head + body + tail


def make_bepvt():
    write("fuzz_bepvtframes", "one", bepvt_frame(120000, 100000))
    write("fuzz_bepvtframes", "batch",
          bepvt_frame(100, 50) + bepvt_frame(200, 50) + bepvt_frame(5, 0xFFFFFFF0))
    write("fuzz_bepvtframes", "torn_last", bepvt_frame(1, 2) + bepvt_frame(3, 4)[:9])
    write("fuzz_bepvtframes", "noise_before", b"\x00\xBF\xB5" + bepvt_frame(7, 9))

    normal = bepvt_record(False)
    precise = bepvt_record(True)
    write("fuzz_bepvtrecord", "normal", normal)
    write("fuzz_bepvtrecord", "precise", precise)
    write("fuzz_bepvtrecord", "after_echo", b"INIT\r\n" + normal)
    write("fuzz_bepvtrecord", "cut_in_table", precise[:90])


def make_calibration():
    # First byte: bit 0 value of 4 bytes, bit 1 count of 4 bytes, bit 2 hundredths.
    for flags, name in ((0, "v2c2"), (1, "v4c2"), (2, "v2c4"), (3, "v4c4"), (7, "v4c4_hundredths")):
        value_width = 4 if flags & 1 else 2
        count_width = 4 if flags & 2 else 2
        write("fuzz_calibration", name,
              bytes([flags]) + table(value_width, count_width, bool(flags & 4)))
    write("fuzz_calibration", "equal_counts", bytes([2]) + table(2, 4, False, repeat_count=True))


def make_kr17():
    frame = b"KR17+1234F21x005"
    write("fuzz_kr17", "one", bytes([len(frame)]) + frame)
    write("fuzz_kr17", "split", bytes([7]) + frame[:7] + bytes([9]) + frame[7:])
    second = b"KR17<0005 21-005"
    write("fuzz_kr17", "noise_then_two",
          bytes([5]) + b"\x00K17R" + bytes([32]) + frame + second)
    write("fuzz_kr17", "zero_press", bytes([16]) + b"KR17=0000F07-000")


def make_measserver():
    def record(sensor_id, pressed, raw):
        return struct.pack("<HBi", sensor_id, 1 if pressed else 0, raw)

    sep = b" " * 6
    write("fuzz_measserver_datagram", "one", record(101, False, 12345))
    write("fuzz_measserver_datagram", "three",
          sep.join([record(101, False, -2500), record(102, True, 0), record(7, False, 999999)]))
    write("fuzz_measserver_datagram", "odd_pieces",
          record(1, False, 5) + sep + b"abc" + sep + sep + record(2, True, -1)[:5])

    # Register caches: byte 0 odd adds the header; then (number, value) pairs, little-endian.
    def pairs(items):
        return b"".join(struct.pack("<hh", n, v if v < 0x8000 else v - 0x10000) for n, v in items)

    def text_registers(first, text, count):
        raw = cp1251(text, 2 * count)
        return [(first + r, (raw[2 * r] << 8) | raw[2 * r + 1]) for r in range(count)]

    def sensor(index, sensor_id, reading, unit, name):
        base = 512 + 128 * index
        raw = reading & 0xFFFFFFFF
        regs = [(256 + index, sensor_id), (base, raw >> 16), (base + 1, raw & 0xFFFF),
                (base + 3, 1), (base + 6, 1), (base + 8, (15 << 8) | 6), (base + 9, 2021),
                (base + 10, 0xFFFF), (base + 11, 0x10000 - 10000), (base + 12, 0), (base + 13, 10000),
                (base + 14, 20), (base + 15, 30)]
        return regs + text_registers(base + 16, unit, 8) + text_registers(base + 32, name, 16)

    two = [(16, 2)] + sensor(0, 101, 1500, "мм", "Стойка 1") + sensor(1, 102, -250, "мкм", "Вал")
    write("fuzz_measserver_registers", "two_sensors", b"\x01" + pairs(two))
    write("fuzz_measserver_registers", "same_ids",
          b"\x01" + pairs([(16, 3), (256, 7), (257, 7), (258, 8)]))
    write("fuzz_measserver_registers", "last_index",
          b"\x01" + pairs([(16, 125), (256 + 124, 65535)] + sensor(124, 65535, 1, "mm", "x")))
    write("fuzz_measserver_registers", "no_header", b"\x00" + pairs([(16, 2)] + sensor(0, 5, 1, "", "")))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def make_modbusrtu():
    # Byte 0: the read looked for (index into the harness's list) and, with bit 7, address 17;
    # byte 1: the address otherwise. Then chunks, each behind a byte giving its length - 1.
    def reply(address, registers):
        body = bytes([address, 3, 2 * len(registers)]) + b"".join(registers)
        return body + crc16(body)

    def chunks(data, size):
        out = b""
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            out += bytes([len(piece) - 1]) + piece
        return out

    def le(v):
        return struct.pack("<h", v)

    ident = [b"\xFE\xDC", b"\xBA\x98", le(1234), b"\x00\x01", b"\x00\x00", bytes([15, 6]),
             bytes([20, 21]), le(8), le(500)]
    ident += [cp1251("мм", 16)[i:i + 2] for i in range(0, 16, 2)]
    ident += [cp1251("Стойка 2", 32)[i:i + 2] for i in range(0, 32, 2)]
    ident += [le(20), le(30), le(0), le(0)]  # registers 33..36: zero and preset ranges
    ident += [le(0x1234)]  # register 37: the count's low half
    assert len(ident) == 38
    write("fuzz_modbusrtu", "ident", bytes([0, 1]) + chunks(reply(1, ident), 97))

    count = [le(0x5678), le(0x0001)]
    write("fuzz_modbusrtu", "count", bytes([3, 1]) + chunks(reply(1, count), 3))

    # Registers 48..135: the first table half, points in the sensor's byte order.
    tbl = table(4, 4, False)
    swapped = b"".join(tbl[g:g + 4][::-1] + tbl[g + 4:g + 8][::-1] for g in range(0, len(tbl), 8))
    first_half = swapped[:88 * 2].ljust(88 * 2, b"\x00")
    regs = [first_half[i:i + 2] for i in range(0, len(first_half), 2)]
    write("fuzz_modbusrtu", "table_first", bytes([0x85, 0]) + chunks(reply(17, regs), 60))

    exception = bytes([1, 0x83, 2])
    other = reply(9, count)
    write("fuzz_modbusrtu", "other_slave_then_exception",
          bytes([3, 1]) + chunks(b"\xFF" + other + exception + crc16(exception), 6))


def make_inputfield():
    # Byte 0: bits 0-1 the format, bits 2-5 the decimals allowed + 1 (mod 9).
    for name, fmt, decimals, text in (
        ("signed_int", 0, -1, "-123"),
        ("unsigned_int", 1, -1, "42"),
        ("signed_decimal", 2, 3, "-12.345"),
        ("unsigned_decimal_comma", 3, 2, "0,75"),
        ("too_many_decimals", 2, 1, "1.25"),
        ("huge", 2, 7, "340282366920938463463374607431768211456"),
    ):
        write("fuzz_inputfield", name, bytes([fmt | ((decimals + 1) << 2)]) + text.encode("utf-8"))


def qt_ini_text(text):
    return "".join(c if ord(c) < 0x80 else "\\x%x" % ord(c) for c in text)


def make_settings():
    # A first byte that is odd (as "[" is) makes the bytes the file as they are; an even one
    # makes each line a key picked by its first byte and the value after it.
    indicator = (
        "[General]\nx=100\ny=80\nwidth=320\nheight=480\nformula_name=%s\nscale1=2\ndetect1=1\n"
        "increment1=0\nscale2=1\ndetect2=0\nincrement2=1\ndivider=1\nbeforeset=0.25\n"
        "dopusk=true\nunitpoint=5\nhighlimit=50\nlowlimit=-50\npriemka=0\naccuracy=1\nperiod=0\n"
        "accur_division=0\nmeas_mode=false\ntransGauge=0\ngroupsf=4\nscf=true\n"
        "auto_save_enable=true\nauto_save_file=%s\nauto_save_period=10\n"
        % (qt_ini_text("Индикатор 1"), qt_ini_text("/home/оператор/замеры.xlsx")))
    write("fuzz_indsettings", "whole", indicator)
    write("fuzz_indsettings", "damaged",
          "[General]\nwidth=-1\nheight=abc\nhighlimit=1e999\nlowlimit=@Invalid()\n"
          "groupsf=@Variant(\\0\\0\\0\\x7f)\nauto_save_period=\nscale1=0\n[Other]\nx=1\n")
    write("fuzz_indsettings", "by_key",
          b"\x02" + b"".join(bytes([k]) + v + b"\n" for k, v in (
              (0, b"-5000"), (2, b"99999999999"), (4, b"\\x41e"), (11, b"0"), (13, b"yes"),
              (15, b"12.5"), (19, b"-1"), (26, b"1"), (27, b"../x.xlsx"), (28, b"0"))))

    telvo = (
        "[General]\nx=40\ny=30\nwidth=320\nheight=480\nindicators=0, 3\nen_rs_485=true\n"
        "en_modbus_tcp=true\nlist_mb_addr=127.0.0.1, 127.0.0.2\nrecording_in_all_indicators=false\n"
        "extra_ports=/dev/pts/3, /dev/ttyUSB0\npost_udp_port=50102\nscene_backend=software\n"
        "system_ports=false\nauto_search=true\njournal_days=30\nmqtt_enable=true\n"
        "mqtt_host=127.0.0.1\nmqtt_port=1883\nstation=%s\nmqtt_tls=false\nmqtt_ca_file=\n"
        "mqtt_user=telvo\nmqtt_password_file=mqtt.secret\nmqtt_readings=true\n"
        % qt_ini_text("Участок 2"))
    write("fuzz_telvosettings", "whole", telvo)
    write("fuzz_telvosettings", "damaged",
          "[General]\nindicators=1, x, 3\nlist_mb_addr=@Invalid()\npost_udp_port=70000\n"
          "mqtt_port=-1\nen_rs_485=maybe\nx=\n" + "extra_ports=" + ", ".join(["/dev/a"] * 80) + "\n")
    write("fuzz_telvosettings", "by_key",
          b"\x00" + b"".join(bytes([k]) + v + b"\n" for k, v in (
              (0, b"1"), (4, b"0, 1, 2"), (7, b"::1"), (10, b"0"), (11, b"opengl"), (15, b"x"))))


def main():
    for entry in os.listdir(HERE):
        path = os.path.join(HERE, entry)
        if os.path.isdir(path) and entry.startswith("fuzz_"):
            shutil.rmtree(path)
    make_bepvt()
    make_calibration()
    make_kr17()
    make_measserver()
    make_modbusrtu()
    make_inputfield()
    make_settings()


if __name__ == "__main__":
    main()
