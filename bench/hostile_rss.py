#!/usr/bin/env python3
"""kivo-sim's resident set under each abuse its ports must bound, and how long a probe of the page's
API takes meanwhile: one kivo-sim with the page, the serial line over TCP and the debugger's port.

    python3 bench/hostile_rss.py KIVO_SIM IMAGE [SECONDS]

Each attack runs for SECONDS (default 5); the line it prints gives the resident set before it, the
most seen while it ran (sampled every 20 ms) and after it, and what the server answered.
"""
import re
import socket
import subprocess
import sys
import threading
import time

MIB = 1024 * 1024


def rss(pid):
    with open('/proc/%d/status' % pid) as status:
        return int(re.search(r'VmRSS:\s+(\d+) kB', status.read()).group(1)) * 1024


class Sampler:
    """The most VmRSS seen from start() to stop()."""

    def __init__(self, pid):
        self.pid, self.most, self.running = pid, 0, False

    def start(self):
        self.most, self.running = rss(self.pid), True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.most = max(self.most, rss(self.pid))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.most


def connect(port):
    s = socket.create_connection(('127.0.0.1', port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def http(port, head, body=b'', timeout=10):
    """Status and time of one request sent as HEAD (lines joined with CR LF) and BODY."""
    start = time.monotonic()
    with connect(port) as s:
        s.settimeout(timeout)
        try:
            s.sendall(head.replace('\n', '\r\n').encode() + b'\r\n' + body)
        except OSError:
            pass  # answered and closed before the body was all sent: the answer is still there
        answer = b''
        try:
            while b'\r\n' not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
    m = re.match(rb'HTTP/1\.[01] (\d+)', answer)
    return (int(m.group(1)) if m else 0), time.monotonic() - start


def flood(port, head, chunk, seconds):
    """Sends HEAD, then CHUNK again and again, for SECONDS on a connection at a time, anew after
    each answer; the statuses seen."""
    statuses = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with connect(port) as s:
            s.settimeout(1)
            try:
                s.sendall(head.replace('\n', '\r\n').encode())
                while time.monotonic() < end:
                    s.sendall(chunk)
            except OSError:
                pass
            try:
                m = re.match(rb'HTTP/1\.[01] (\d+)', s.recv(4096))
                code = int(m.group(1)) if m else 0
            except OSError:
                code = 0
        statuses[code] = statuses.get(code, 0) + 1
    return statuses


def slow_clients(port, host, count, seconds, probe):
    """COUNT connections that send a header byte every 300 ms while PROBE() runs; its result."""
    sockets = []
    for _ in range(count):
        try:
            s = socket.create_connection(('127.0.0.1', port))
            s.setblocking(False)
            sockets.append(s)
        except OSError:
            break
    head = ('GET /api/state HTTP/1.1\r\nHost: %s\r\nX-Slow: ' % host).encode() + b's' * 100
    stop = threading.Event()

    def trickle():
        # A connection the server cuts short comes back at once, so that COUNT stay open.
        at = 0
        while not stop.is_set():
            for i, s in enumerate(sockets):
                try:
                    s.send(head[at % len(head):at % len(head) + 1])
                except OSError:
                    s.close()
                    try:
                        sockets[i] = socket.create_connection(('127.0.0.1', port))
                        sockets[i].setblocking(False)
                    except OSError:
                        pass
            at += 1
            stop.wait(0.3)

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    time.sleep(1)
    result = probe(seconds)
    stop.set()
    t.join()
    for s in sockets:
        s.close()
    return len(sockets), result


def probes(port, host, seconds):
    """Latencies of GET /api/state, one after the other, for SECONDS."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        status, took = http(port, 'GET /api/state HTTP/1.1\nHost: %s\nConnection: close\n' % host)
        times.append(took if status == 200 else float('inf'))
        time.sleep(0.1)
    times.sort()
    return times


def rsp_frame(payload):
    return b'$%s#%02x' % (payload, sum(payload) % 256)


def main():
    sim, image = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    proc = subprocess.Popen([sim, '--web', '0', '--serial', 'tcp:0', '--gdb', '0', '--gdb-no-wait', image],
                            stderr=subprocess.PIPE, text=True)
    ports = {}
    while len(ports) < 3:
        line = proc.stderr.readline()
        if not line:
            sys.exit('kivo-sim ended before it gave its ports')
        for name, pattern in (('web', r'http://127\.0\.0\.1:(\d+)/'), ('serial', r'tcp 127\.0\.0\.1:(\d+)'),
                              ('gdb', r'debugger port 127\.0\.0\.1:(\d+)')):
            m = re.search(pattern, line)
            if m:
                ports[name] = int(m.group(1))
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    web, host = ports['web'], '127.0.0.1:%d' % ports['web']
    sampler = Sampler(proc.pid)
    time.sleep(1)

    def attack(name, run):
        before = rss(proc.pid)
        sampler.start()
        result = run()
        most = sampler.stop()
        time.sleep(0.5)
        print('%-44s %6.1f %6.1f %6.1f MiB  %s' % (name, before / MIB, most / MIB, rss(proc.pid) / MIB, result),
              flush=True)

    print('%-44s %6s %6s %6s' % ('attack', 'before', 'most', 'after'))
    get = 'GET /api/state HTTP/1.1\nHost: %s\n' % host
    chunked = ('POST /api/serial HTTP/1.1\nHost: %s\nContent-Type: application/json\n'
               'Transfer-Encoding: chunked\n\n' % host)
    attack('header lines without end, 4 connections', lambda: run_parallel(
        4, lambda: flood(web, get, b'X-A: b\r\n' * 8192, seconds)))
    attack('one header line without end', lambda: flood(web, get + 'X-A: ', b'b' * 65536, seconds))
    attack('a chunk size without end', lambda: flood(web, chunked, b'0' * 65536, seconds))
    attack('1000 slow clients (probe latencies, s)', lambda: summary(slow_clients(
        web, host, 1000, seconds, lambda s: probes(web, host, s))))
    attack('1000 concurrent GETs', lambda: statuses(run_parallel(1000, lambda: http(
        web, 'GET /api/state HTTP/1.1\nHost: %s\n' % host)[0])))
    attack('POST without a body (status, s)', lambda: http(web, 'POST /api/reset HTTP/1.1\nHost: %s\n' % host))
    attack('Content-Length -1 (status, s)', lambda: http(
        web, 'POST /api/key HTTP/1.1\nHost: %s\nContent-Type: application/json\nContent-Length: -1\n' % host))
    attack('8 event streams that do not read', lambda: idle_streams(web, host, seconds))
    attack('200 serial posts of 1000 B while paused', lambda: paused_serial(web, host))
    attack('201 client addresses within a second', lambda: addresses(web))
    attack('8 snapshot uploads of 11 MB of junk at once', lambda: statuses(run_parallel(
        8, lambda: snapshot_upload(web, host, 11 * MIB))))
    attack('serial client: 1 MB, then gone', lambda: serial_megabyte(ports['serial']))
    attack('debugger: 64 MB packet without its end', lambda: rsp_flood(ports['gdb'], b'$' + b'4' * (64 * MIB)))
    attack('debugger: 64 MB of junk while running, ^C', lambda: rsp_junk(ports['gdb']))
    attack('debugger: 4096 breakpoints (s)', lambda: rsp_breakpoints(ports['gdb']))
    proc.terminate()
    proc.wait()


def run_parallel(n, work):
    out = [None] * n
    threads = [threading.Thread(target=lambda i=i: out.__setitem__(i, work())) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return out


def statuses(codes):
    counts = {}
    for c in codes:
        counts[c] = counts.get(c, 0) + 1
    return counts


def summary(result):
    opened, times = result
    return '%d open; probe median %.3f, worst %.3f' % (opened, times[len(times) // 2], times[-1])


def idle_streams(port, host, seconds):
    streams = [connect(port) for _ in range(8)]
    for s in streams:
        s.sendall(('GET /api/events HTTP/1.1\r\nHost: %s\r\n\r\n' % host).encode())
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    end = time.monotonic() + max(seconds, 30)
    code = 503
    while time.monotonic() < end and code != 200:
        code, _ = http(port, 'GET /api/events HTTP/1.1\nHost: %s\n' % host, timeout=1)
        time.sleep(0.5)
    for s in streams:
        s.close()
    return 'a new stream got %d after %.0f s' % (code, max(seconds, 30) - (end - time.monotonic()))


def post(port, host, path, body):
    data = body.encode()
    return http(port, 'POST %s HTTP/1.1\nHost: %s\nContent-Type: application/json\nContent-Length: %d\n' %
                (path, host, len(data)), data)[0]


def snapshot_upload(port, host, size):
    """A body of SIZE bytes that is no snapshot, as the page sends a file."""
    return http(port, 'POST /api/snapshot HTTP/1.1\nHost: %s\nContent-Type: application/octet-stream\n'
                'Content-Length: %d\n' % (host, size), bytes(size), timeout=60)[0]


def paused_serial(port, host):
    post(port, host, '/api/run', '{"state":"pause"}')
    time.sleep(0.3)
    codes = run_parallel(200, lambda: post(port, host, '/api/serial', '{"text":"%s"}' % ('y' * 999)))
    time.sleep(0.3)
    with connect(port) as s:
        s.sendall(('GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % port).encode())
        time.sleep(0.2)
        waiting = re.search(rb'"serial_waiting":(\d+)', s.recv(65536))
    post(port, host, '/api/run', '{"state":"run"}')
    return '%s, %s bytes waiting' % (statuses(codes), waiting.group(1).decode() if waiting else '?')


def addresses(port):
    """Within a second: 50 requests from 127.0.0.2, one from each of 200 other addresses, 50 more
    from 127.0.0.2; how the last 50 were answered."""
    def request(address):
        s = socket.socket()
        s.bind((address, 0))
        s.connect(('127.0.0.1', port))
        s.sendall(b'POST /api/run HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n'
                  b'Content-Length: 15\r\n\r\n{"state":"run"}' % port)
        m = re.match(rb'HTTP/1\.[01] (\d+)', s.recv(4096))
        s.close()
        return int(m.group(1)) if m else 0
    time.sleep(1.1)
    start = time.monotonic()
    first = [request('127.0.0.2') for _ in range(50)]
    for a in range(3, 203):
        request('127.0.0.%d' % a)
    again = [request('127.0.0.2') for _ in range(50)]
    return 'in %.2f s: 127.0.0.2 first %s, then %s' % (time.monotonic() - start, statuses(first), statuses(again))


def serial_megabyte(port):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.sendall(b'x' * MIB)
    return 'sent and closed'


def rsp_reply(s):
    """The payload of the next whole packet on S."""
    data = b''
    while True:
        m = re.search(rb'\$([^#]*)#..', data)
        if m:
            return m.group(1)
        chunk = s.recv(65536)
        if not chunk:
            return b'(closed)'
        data += chunk


def rsp_flood(port, data):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.settimeout(30)
        rsp_reply(s)  # the stop of the attach
        s.sendall(data)
        s.sendall(b'#00' + rsp_frame(b'?'))
        answer = rsp_reply(s)
        s.sendall(b'$c#63')
        return 'then ? answered %r' % answer


def rsp_junk(port):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.settimeout(30)
        rsp_reply(s)
        s.sendall(b'$c#63')
        junk = b'j' * MIB
        for _ in range(64):
            s.sendall(junk)
        start = time.monotonic()
        s.sendall(b'\x03')
        answer = rsp_reply(s)
        took = time.monotonic() - start
        s.sendall(b'$c#63')
        return '^C answered %r after %.3f s' % (answer, took)


def rsp_breakpoints(port):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.settimeout(30)
        rsp_reply(s)
        s.sendall(rsp_frame(b'QStartNoAckMode'))
        rsp_reply(s)
        start = time.monotonic()
        for i in range(4096):
            s.sendall(rsp_frame(b'Z0,%x,4' % (0x0C100000 + 4 * i)))
            rsp_reply(s)
        took = time.monotonic() - start
        for i in range(4096):
            s.sendall(rsp_frame(b'z0,%x,4' % (0x0C100000 + 4 * i)))
            rsp_reply(s)
        s.sendall(rsp_frame(b'D'))
        return '%.2f to set, %.2f with clearing' % (took, time.monotonic() - start)


main()
