// The port map's files on this system (port_map.h has their form): where
// they are, reading them on the host's thread, and saving one user's line.
// Each backend implements it; nothing here prints or throws.
#pragma once

#include <string>
#include <vector>

#include "port_map.h"

namespace zavo {

// What a line of the map may name on this system.
MapTargets PortMapTargets();

// The user's map: POSIX $XDG_CONFIG_HOME/zavo/ports.conf (~/.config when
// that is unset), Windows %APPDATA%\Zavo\ports.conf. Empty when the system
// gives no home for the user.
std::string UserPortMapPath();

// The files in the order they count: the user's, then (POSIX) the
// machine's /etc/zavo/ports.conf. A file that is missing, or no regular
// file, or too large to be a map, has no text. Read anew on every call, so
// a saved mapping counts at the next open.
std::vector<PortMapFile> ReadPortMapFiles();

// Sets the user's line for port name to target (an empty target removes
// it). The file is replaced whole: a new file beside it, then a rename, so
// a reader sees the old map or the new one; neither the folder nor the
// file is followed when it is a symbolic link. Returns false with a reason
// a person reads ("... is a symbolic link"); path is the file's path.
bool SaveUserPortLine(const std::string& name, const std::string& target, std::string& path, std::string& error);

}  // namespace zavo
