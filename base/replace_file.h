// Replacing a file whole, for outputs that another program reads at any
// time (a metrics collector, a web server): the new bytes go to a new file
// beside it, which is synced and renamed over it, and the folder synced, so a
// reader sees the old file or the new one, never a part.
#pragma once

#include <string_view>

namespace kirvo {

// Writes `bytes` to "<path>.new-<process id>" (created with O_EXCL and
// O_NOFOLLOW, mode 0666 less the umask, so it never follows or takes over
// another file; a name left there by a killed run is removed first, never
// what it links to), syncs and closes it, renames it to `path` and syncs the
// folder. The name beside it ends in digits, so a collector that reads only
// names ending in ".prom" never reads it. On any failure the new file is
// removed, `path` is as it was, and the errno of the failed call is returned;
// 0 on success.
int replace_file(const char* path, std::string_view bytes);

}  // namespace kirvo
