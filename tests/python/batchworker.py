"""Worker preload of the batch tests: the first attempt at reading an image whose name starts
with "killer" kills its worker process, as the kernel's OOM killer or a crash would."""

import os
import signal

import vornik

# Dask may import this file more than once in a worker: the reader is wrapped only once.
_read_image = getattr(vornik.read_image, "unwrapped", vornik.read_image)


def read_image(path, rgb=False):
    if os.path.basename(path).startswith("killer"):
        # The mark beside the image lets a second attempt (on another worker) read it.
        mark = path + ".died"
        if not os.path.exists(mark):
            open(mark, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
    return _read_image(path, rgb)


read_image.unwrapped = _read_image
vornik.read_image = read_image
