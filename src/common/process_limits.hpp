#pragma once
// Process-wide limits a server needs raised before it accepts connections.

namespace lumvar {

// Raises the soft limit on open files to the hard limit, so that many
// simultaneous sessions (each a control socket plus passive and data sockets
// and open files) do not run out of descriptors at the usual default of 1024.
// Returns the soft limit now in force.
long raise_open_file_limit();

// The soft limit on open files now in force; -1 when it cannot be read,
// a very large number when there is none.
long open_file_limit();

}  // namespace lumvar
