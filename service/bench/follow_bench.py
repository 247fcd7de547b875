#!/usr/bin/env python3
"""How fast `kvs-service run` finds what arrives in its folders, and what arrivals cost searches.

    follow_bench.py KVS_SERVICE_BIN

1. From a file's close to the first search that finds it: FOLLOW_FILES files (100) copied in one
   at a time, each searched for every 5 ms until it is found; the median and the worst.
2. Search latency while FOLLOW_ARRIVALS files (2 000) are copied in at once: SEARCH_CLIENTS
   clients (4) search without pause, over kept-alive connections, before the arrivals (the
   baseline) and from the first arrival until the last one is found; p50 and p99 of each and
   their ratio.

The service runs on a free port of 127.0.0.1 on a fresh folder of real short clips (made with
ffmpeg) in a temporary folder, which is removed at the end."""
import http.client
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

APPID = "R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-"
FILES = int(os.environ.get("FOLLOW_FILES", 100))
ARRIVALS = int(os.environ.get("FOLLOW_ARRIVALS", 2000))
CLIENTS = int(os.environ.get("SEARCH_CLIENTS", 4))
LIBRARY = 500        # videos indexed before anything is measured
POLL = 0.005         # seconds between the searches for a new file
BASELINE_SECONDS = 5
WAIT = 600           # the longest any one step may take


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


class Client:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def total(self, words):
        q = urllib.parse.urlencode({"appid": APPID, "query": words, "results": 10})
        try:
            self.conn.request("GET", "/VideoSearchService/V1/videoSearch?" + q)
            body = self.conn.getresponse().read()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # A kept-alive connection the server has closed meanwhile (idle too long): once more.
            self.conn.close()
            self.conn.request("GET", "/VideoSearchService/V1/videoSearch?" + q)
            body = self.conn.getresponse().read()
        start = body.index(b'totalResultsAvailable="') + len('totalResultsAvailable="')
        return int(body[start:body.index(b'"', start)])


def wait_until(check, what):
    deadline = time.monotonic() + WAIT
    while not check():
        if time.monotonic() > deadline:
            sys.exit("follow_bench: %s did not happen within %d s" % (what, WAIT))
        time.sleep(0.05)


def main():
    binary = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="kvs-follow-bench-")
    proc = None
    try:
        lib = os.path.join(tmp, "library")
        os.makedirs(os.path.join(lib, "base"))
        clip = os.path.join(tmp, "clip.mpg")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=64x48:rate=25", "-t", "1", "-c:v", "mpeg1video", "-f", "mpeg", clip],
                       check=True)
        for i in range(LIBRARY):
            shutil.copy(clip, os.path.join(lib, "base", "harbour_%04d.mpg" % i))
        port_file = os.path.join(tmp, "port")
        err = open(os.path.join(tmp, "service.err"), "w")
        proc = subprocess.Popen([binary, "run", "--db", os.path.join(tmp, "index.db"), "--port", "0",
                                 "--port-file", port_file, lib], stdout=subprocess.DEVNULL, stderr=err)
        wait_until(lambda: os.path.exists(port_file), "the start")
        port = int(open(port_file).read())
        client = Client(port)
        wait_until(lambda: client.total("harbour") == LIBRARY, "the first index")

        # 1. close -> first hit
        delays = []
        for i in range(FILES):
            path = os.path.join(lib, "probe_%03d.mpg" % i)
            with open(clip, "rb") as src, open(path, "wb") as out:
                out.write(src.read())
            closed = time.monotonic()
            while client.total("probe %03d" % i) != 1:
                if time.monotonic() - closed > WAIT:
                    sys.exit("follow_bench: probe %d was never found" % i)
                time.sleep(POLL)
            delays.append(time.monotonic() - closed)
        print("follow_bench: close to first hit, %d files one at a time: median %.2f s, worst %.2f s"
              % (FILES, statistics.median(delays), max(delays)))

        # 2. search latency before and during a mass arrival
        def searches(until, out):
            c = Client(port)
            while not until():
                t = time.monotonic()
                c.total("harbour")
                out.append(time.monotonic() - t)

        def measure(until):
            results = [[] for _ in range(CLIENTS)]
            threads = [threading.Thread(target=searches, args=(until, r)) for r in results]
            for t in threads:
                t.start()
            return threads, results

        end = time.monotonic() + BASELINE_SECONDS
        threads, base = measure(lambda: time.monotonic() > end)
        for t in threads:
            t.join()
        base = [x for r in base for x in r]

        arrivals = os.path.join(lib, "arrivals")
        os.mkdir(arrivals)
        done = threading.Event()
        started = time.monotonic()
        threads, during = measure(done.is_set)
        for i in range(ARRIVALS):
            shutil.copy(clip, os.path.join(arrivals, "mass_%04d.mpg" % i))
        copied = time.monotonic() - started
        wait_until(lambda: client.total("mass") == ARRIVALS, "indexing the arrivals")
        indexed = time.monotonic() - started
        done.set()
        for t in threads:
            t.join()
        during = [x for r in during for x in r]
        b50, b99 = percentile(base, 50) * 1000, percentile(base, 99) * 1000
        d50, d99 = percentile(during, 50) * 1000, percentile(during, 99) * 1000
        print("follow_bench: %d clients searching, %d videos: before the arrivals p50 %.2f ms, p99 %.2f ms"
              " (%d searches)" % (CLIENTS, LIBRARY + FILES, b50, b99, len(base)))
        print("follow_bench: while %d files arrive (copied in %.1f s, all found after %.1f s): p50 %.2f ms,"
              " p99 %.2f ms (%d searches); p99 %.1f times the baseline's, worst %.0f ms"
              % (ARRIVALS, copied, indexed, d50, d99, len(during), d99 / b99, max(during) * 1000))
    finally:
        if proc and proc.poll() is not None:
            print("follow_bench: the service ended with %d" % proc.returncode)
        if proc:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
        if os.environ.get("FOLLOW_KEEP"):
            print("follow_bench: kept", tmp)
        else:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
