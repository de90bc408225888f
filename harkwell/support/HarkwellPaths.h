#pragma once

// The folders the recogniser uses. Each can be overridden by an environment variable, so tests
// and tools run in folders of their own:
//   runtime (capture pipe, playback scratch file): HARKWELL_RUNTIME_DIR, else
//       $XDG_RUNTIME_DIR/harkwell, else /tmp/harkwell-<uid>;
//   state (diagnostic log): HARKWELL_STATE_DIR, else $XDG_STATE_HOME/harkwell, else
//       ~/.local/state/harkwell;
//   data (default model, transform and listen beep): HARKWELL_DATA_DIR, else
//       $AMBREL_INSTALL_DIR, else the share/ambrel folder of the tree the library was loaded
//       from, else the configured installed one.

#include <string>

namespace harkwell {

std::string runtime_dir();
std::string state_dir();
std::string data_dir();

// The folder joined with a plain file name; creates the folder (mode 0700) when it is missing.
std::string runtime_file(std::string const& name);
std::string state_file(std::string const& name);
std::string data_file(std::string const& name);

} // namespace harkwell
