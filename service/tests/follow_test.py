#!/usr/bin/env python3
"""`kvs-service run` following its folders: real files copied, renamed, deleted, folders moved in
and out, a file written slowly, thousands arriving at once, the settings file, and SIGTERM.

    follow_test.py KVS_SERVICE_BIN [unittest options]

Every service runs on a free port of 127.0.0.1; every wait is bounded."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

BIN = None
APPID = "R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-"
WAIT = 60          # seconds for something that should happen within a few
STOP_WAIT = 15     # a SIGTERM must end the service well before this
MASS_FILES = 2000
MASS_WAIT = 300    # seconds for all of them to be indexed on a busy machine


def make_clip(path, seconds=1):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=64x48:rate=25", "-t", str(seconds), "-c:v", "mpeg1video", "-f", "mpeg",
                    path], check=True)


class Service:
    """A `kvs-service run` process on a free port, its stderr kept in a file."""

    def __init__(self, state, args):
        self.port_file = os.path.join(state, "port")
        self.err_path = os.path.join(state, "service.err")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([BIN, "run", "--port", "0", "--port-file", self.port_file] + args,
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the service did not start:\n" + self.log())
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.url = "http://127.0.0.1:%s" % f.read().strip()

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def search(self, words):
        """(total, [(title, file size), ...]) of a search."""
        q = urllib.parse.urlencode({"appid": APPID, "query": words, "results": 50})
        with urllib.request.urlopen("%s/VideoSearchService/V1/videoSearch?%s" % (self.url, q), timeout=30) as r:
            root = ET.fromstring(r.read())
        hits = [(h.findtext("Title"), int(h.findtext("FileSize"))) for h in root.findall("Result")]
        return int(root.get("totalResultsAvailable")), hits

    def wait_for(self, words, total):
        deadline = time.monotonic() + WAIT
        while True:
            found = self.search(words)
            if found[0] == total:
                return found
            if time.monotonic() > deadline:
                raise AssertionError("%r: %d hits, not %d\n%s" % (words, found[0], total, self.log()))
            time.sleep(0.1)

    def stop(self):
        """SIGTERM; the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=STOP_WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "still running %d s after SIGTERM" % STOP_WAIT
        finally:
            self.err.close()


class FollowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clips = tempfile.mkdtemp(prefix="kvs-follow-clips-")
        cls.clip = os.path.join(cls.clips, "clip.mpg")
        make_clip(cls.clip)
        cls.long_clip = os.path.join(cls.clips, "long.mpg")
        make_clip(cls.long_clip, seconds=4)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.clips)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvs-follow-")
        self.lib = os.path.join(self.tmp, "library")
        os.mkdir(self.lib)
        self.service = None

    def tearDown(self):
        if self.service:
            self.assertEqual(self.service.stop(), 0, self.service.log())
        shutil.rmtree(self.tmp)

    def start(self, *args):
        self.service = Service(self.tmp, ["--db", os.path.join(self.tmp, "index.db")] + list(args) + [self.lib])
        return self.service

    def test_files_copied_renamed_deleted(self):
        shutil.copy(self.clip, os.path.join(self.lib, "harbour.mpg"))
        s = self.start()
        s.wait_for("harbour", 1)
        shutil.copy(self.clip, os.path.join(self.lib, "ferry_at_dawn.mpg"))
        self.assertEqual(s.wait_for("ferry dawn", 1)[1], [("Ferry at dawn", os.path.getsize(self.clip))])
        os.rename(os.path.join(self.lib, "ferry_at_dawn.mpg"), os.path.join(self.lib, "night_boat.mpg"))
        s.wait_for("night boat", 1)
        s.wait_for("ferry", 0)
        # Rewritten in place: the index takes the new size.
        with open(os.path.join(self.lib, "harbour.mpg"), "wb") as f, open(self.long_clip, "rb") as src:
            f.write(src.read())
        deadline = time.monotonic() + WAIT
        while s.search("harbour")[1] != [("Harbour", os.path.getsize(self.long_clip))]:
            self.assertLess(time.monotonic(), deadline, s.log())
            time.sleep(0.1)
        os.remove(os.path.join(self.lib, "night_boat.mpg"))
        s.wait_for("night", 0)
        self.assertEqual(s.search("harbour")[0], 1)
        # A link made sends no close: it is complete at once.
        os.link(os.path.join(self.lib, "harbour.mpg"), os.path.join(self.lib, "linked_harbour.mpg"))
        s.wait_for("harbour", 2)

    def test_folders_moved_in_and_out(self):
        s = self.start()
        outside = os.path.join(self.tmp, "outside", "Holiday 2019")
        os.makedirs(os.path.join(outside, "beach"))
        shutil.copy(self.clip, os.path.join(outside, "arrival.mpg"))
        shutil.copy(self.clip, os.path.join(outside, "beach", "waves.mpg"))
        os.rename(outside, os.path.join(self.lib, "Holiday 2019"))
        # The folders' names find their videos; a folder below one moved in is followed too.
        s.wait_for("holiday", 2)
        shutil.copy(self.clip, os.path.join(self.lib, "Holiday 2019", "beach", "sunset.mpg"))
        s.wait_for("beach", 2)
        os.makedirs(os.path.join(self.lib, "Holiday 2019", "new", "deeper"))
        shutil.copy(self.clip, os.path.join(self.lib, "Holiday 2019", "new", "deeper", "hike.mpg"))
        s.wait_for("deeper hike", 1)
        # Renamed within the library: the old names go, the new ones come.
        os.rename(os.path.join(self.lib, "Holiday 2019"), os.path.join(self.lib, "Summer"))
        s.wait_for("summer", 4)
        s.wait_for("holiday", 0)
        # Moved out: everything below goes; later changes out there are no longer followed.
        gone = os.path.join(self.tmp, "gone")
        os.rename(os.path.join(self.lib, "Summer"), gone)
        s.wait_for("summer", 0)
        shutil.copy(self.clip, os.path.join(gone, "beach", "left_behind.mpg"))
        shutil.copy(self.clip, os.path.join(self.lib, "marker.mpg"))
        s.wait_for("marker", 1)
        self.assertEqual(s.search("left behind")[0], 0)

    def test_file_written_slowly_is_read_once_complete(self):
        s = self.start()
        with open(self.long_clip, "rb") as f:
            data = f.read()
        path = os.path.join(self.lib, "slow_copy.mpg")
        # Written piece by piece with pauses longer than the settle time, then closed.
        with open(path, "wb") as out:
            pieces = 4
            for i in range(pieces):
                out.write(data[i * len(data) // pieces:(i + 1) * len(data) // pieces])
                out.flush()
                if i + 1 < pieces:
                    time.sleep(1.5)
                    self.assertEqual(s.search("slow copy")[0], 0, "found while half-written")
        self.assertEqual(s.wait_for("slow copy", 1)[1], [("Slow copy", len(data))])
        self.assertNotIn("skipped " + os.path.realpath(path), s.log())

    def test_mass_arrival_keeps_searches_answered(self):
        shutil.copy(self.clip, os.path.join(self.lib, "harbour.mpg"))
        s = self.start()
        s.wait_for("harbour", 1)
        arrivals = os.path.join(self.lib, "arrivals")
        os.mkdir(arrivals)

        def copy_all():
            for i in range(MASS_FILES):
                shutil.copy(self.clip, os.path.join(arrivals, "mass_%04d.mpg" % i))
        copier = threading.Thread(target=copy_all)
        copier.start()
        # Searches go on while the files arrive and are read: every one answered, and right.
        deadline = time.monotonic() + MASS_WAIT
        while copier.is_alive() or s.search("mass")[0] < MASS_FILES:
            self.assertEqual(s.search("harbour")[0], 1)
            self.assertLess(time.monotonic(), deadline, "the arrivals were not all indexed\n" + s.log())
        copier.join()
        self.assertEqual(s.search("mass 1999")[1], [("Mass 1999", os.path.getsize(self.clip))])

    def test_sigterm_while_indexing_keeps_what_was_read(self):
        for i in range(MASS_FILES // 4):
            shutil.copy(self.clip, os.path.join(self.lib, "early_%04d.mpg" % i))
        s = self.start()
        deadline = time.monotonic() + WAIT
        while (seen := s.search("early")[0]) == 0:
            self.assertLess(time.monotonic(), deadline, s.log())
            time.sleep(0.05)
        self.assertEqual(s.stop(), 0, s.log())
        self.service = None
        # What was read before the stop is in the index: the next run reads only the rest.
        r = subprocess.run([BIN, "index", "--db", os.path.join(self.tmp, "index.db"), self.lib],
                           capture_output=True, text=True, timeout=WAIT * 5)
        self.assertEqual(r.returncode, 0, r.stderr)
        unchanged = int(r.stderr.split(" unchanged")[0].rsplit(" ", 1)[1])
        self.assertGreaterEqual(unchanged, seen, r.stderr)
        self.assertIn("%d added, 0 changed, %d unchanged" % (MASS_FILES // 4 - unchanged, unchanged), r.stderr)

    def test_rescan_finds_what_sent_no_notice(self):
        s = self.start("--rescan", "1")
        # Written and still open: no notice says it is complete; the rescan reads it anyway.
        with open(os.path.join(self.lib, "still_open.mpg"), "wb") as out, open(self.clip, "rb") as src:
            out.write(src.read())
            out.flush()
            s.wait_for("still open", 1)


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvs-settings-")
        self.lib = os.path.join(self.tmp, "videos")
        os.mkdir(self.lib)
        make_clip(os.path.join(self.lib, "harbour.mpg"))
        self.conf = os.path.join(self.tmp, "kvs-service.conf")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def write_conf(self, text):
        with open(self.conf, "w") as f:
            f.write(text)

    def test_settings_file_read_and_overridden(self):
        # The file's port gives way to the command line's (a free one).
        self.write_conf("# the library\nfolder = %s\nindex = %s/index.db\n\nlisten = 127.0.0.1\n"
                        "port = 1\nallow = 127.0.0.0/8\nrescan = 3600\n" % (self.lib, self.tmp))
        s = Service(self.tmp, ["--config", self.conf])  # adds --port 0
        try:
            s.wait_for("harbour", 1)
            self.assertTrue(os.path.exists(os.path.join(self.tmp, "index.db")))
        finally:
            self.assertEqual(s.stop(), 0)

    def test_bad_settings_refused_with_their_line(self):
        cases = [
            ("folder = %s\nindex = x.db\nlisten_adress = 0.0.0.0\n", ":3: unknown setting \"listen_adress\""),
            ("folder = %s\njust words\n", ":2: not a `key = value` line"),
            ("index =\nfolder = %s\n", ":1: index needs a value"),
        ]
        for text, message in cases:
            with self.subTest(message):
                self.write_conf(text % self.lib)
                r = subprocess.run([BIN, "run", "--config", self.conf], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(self.conf + message, r.stderr)


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
