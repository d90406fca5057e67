// Standard input, output and error as the process starts. A launcher or a
// service manager may start a program with some of them closed; the next
// file or socket the process opens would then take that number, and
// whatever is written to standard output would go into it (the X server's
// connection, a peer of the web console).
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for
// reading, 1 and 2 for writing). First thing in main, before anything opens
// a file or a socket.
void std_descriptors_open(void);
