"""The vornik module's readers on names that are not regular files and on files too large: the
errors a Python program expects (IsADirectoryError for a directory, OSError for a FIFO, a device
or seeds too large), never a hang, a MemoryError or a library's raw message."""

import errno
import os
import signal
import unittest

import vornik
from vorniktest import ScratchTest


class SpecialFiles(ScratchTest):
    def setUp(self):
        super().setUp()
        # A reader blocked in open() or reading without end fails the test instead of hanging it.
        signal.alarm(60)

    def tearDown(self):
        signal.alarm(0)
        super().tearDown()

    def path(self, name):
        return os.path.join(self.scratch, name)

    def test_directory_named_like_an_image_raises_is_a_directory_error(self):
        os.mkdir(self.path("folder.png"))
        os.symlink(self.path("folder.png"), self.path("link.png"))
        for read in (vornik.read_image, vornik.read_seeds):
            for name in ("folder.png", "link.png"):
                with self.subTest(read=read.__name__, name=name):
                    with self.assertRaises(IsADirectoryError) as caught:
                        read(self.path(name))
                    self.assertEqual(caught.exception.errno, errno.EISDIR)
                    self.assertIn("is a directory", str(caught.exception))

    def test_fifo_and_device_raise_os_error(self):
        os.mkfifo(self.path("fifo.png"))
        os.symlink("/dev/zero", self.path("zero.png"))
        for read in (vornik.read_image, vornik.read_seeds):
            for name in ("fifo.png", "zero.png"):
                with self.subTest(read=read.__name__, name=name):
                    with self.assertRaises(OSError) as caught:
                        read(self.path(name))
                    self.assertIn("not a regular file", str(caught.exception))

    def test_fifo_as_output_raises_os_error(self):
        import numpy as np
        os.mkfifo(self.path("out.png"))
        with self.assertRaises(OSError) as caught:
            vornik.write_image(self.path("out.png"), np.zeros((2, 2, 3), np.uint8))
        self.assertIn("not a regular file", str(caught.exception))


class HugeSeeds(ScratchTest):
    def test_seeds_too_large_to_hold_are_refused_from_their_header(self):
        # 26000 x 26000 pixels in 82 KB: refused before 2 GB are decoded, in our own words.
        path = os.path.join(os.environ["VORNIK_SOURCE_DIR"], "tests", "imbrix", "hostile",
                            "huge_seeds.png")
        with self.assertRaises(OSError) as caught:
            vornik.read_seeds(path)
        self.assertIn("are 26000 x 26000 pixels, too many to hold", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
