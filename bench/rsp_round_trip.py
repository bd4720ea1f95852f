#!/usr/bin/env python3
"""The debugger port's own round trip, without GDB: single steps ('s') and register reads ('g')
a second, each packet sent once the answer to the one before is in.

    python3 bench/rsp_round_trip.py KIVO_SIM IMAGE [PACKETS]
"""
import re
import socket
import subprocess
import sys
import time


def main():
    sim, image = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    sim_process = subprocess.Popen([sim, '--gdb', '0', image], stderr=subprocess.PIPE, text=True)
    try:
        port = None
        while port is None:
            line = sim_process.stderr.readline()
            if not line:
                sys.exit('kivo-sim ended before it gave its debugger port')
            found = re.search(r'debugger port 127\.0\.0\.1:(\d+)', line)
            port = int(found.group(1)) if found else None
        with socket.create_connection(('127.0.0.1', port)) as link:
            link.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pending = b''

            def ask(payload):
                nonlocal pending
                link.sendall(b'$%s#%02x' % (payload.encode(), sum(payload.encode()) % 256))
                while True:
                    start = pending.find(b'$')
                    end = pending.find(b'#', start) if start >= 0 else -1
                    if end >= 0 and len(pending) >= end + 3:
                        answer, pending = pending[start + 1:end], pending[end + 3:]
                        return answer
                    chunk = link.recv(65536)
                    if not chunk:
                        sys.exit('the debugger port closed the connection')
                    pending += chunk

            if ask('QStartNoAckMode') != b'OK':
                sys.exit('the port refused to leave acknowledgements out')
            for name, payload in (('single steps', 's'), ('register reads', 'g')):
                begin = time.monotonic()
                for _ in range(count):
                    ask(payload)
                took = time.monotonic() - begin
                print('debugger port: %d %s in %.2f s: %.0f a second, %.1f us each' %
                      (count, name, took, count / took, 1e6 * took / count))
    finally:
        sim_process.kill()
        sim_process.wait()


main()
