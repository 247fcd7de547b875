// A download that never leaves part of a video where the user asked for the video.
#pragma once

// Fetches `address` into the file `target`. The body is written to a fresh file beside the
// target and replaces the target only when it arrived whole: a transfer that ended without
// error and brought at least as many bytes as the server announced. Otherwise the
// fresh file is removed and the target stays as it was. Returns whether the target was
// replaced.
bool kvs_fetch_whole(const char* address, const char* target);
