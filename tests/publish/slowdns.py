"""A name server that takes its time: answers A queries for one name with one address, and
everything else with no records, each after the same delay. Listens on UDP 127.0.0.1:53 (the
test's own network namespace); prints READY, then a line per query and per answer."""

import socket
import struct
import sys
import threading
import time


def main():
    name, address, delay = sys.argv[1].lower().rstrip("."), sys.argv[2], float(sys.argv[3])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    lock = threading.Lock()

    def say(text):
        with lock:
            print(text, flush=True)

    def answer(query, peer):
        qid, _, qdcount = struct.unpack(">HHH", query[:6])
        pos, labels = 12, []
        while query[pos]:
            labels.append(query[pos + 1:pos + 1 + query[pos]].decode("ascii", "replace"))
            pos += 1 + query[pos]
        qtype = struct.unpack(">H", query[pos + 1:pos + 3])[0]
        question = query[12:pos + 5]
        asked = ".".join(labels).lower()
        say(f"QUERY {asked} {qtype}")
        time.sleep(delay)
        records = b""
        if asked == name and qtype == 1:
            records = struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
        rcode = 0 if asked == name else 3  # NXDOMAIN for other names
        header = struct.pack(">HHHHHH", qid, 0x8180 | rcode, 1, 1 if records else 0, 0, 0)
        sock.sendto(header + question + records, peer)
        say(f"ANSWERED {asked} {qtype}")

    say("READY")
    while True:
        query, peer = sock.recvfrom(4096)
        if len(query) > 12:
            threading.Thread(target=answer, args=(query, peer), daemon=True).start()


if __name__ == "__main__":
    main()
