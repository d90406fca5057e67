#include "platform/std_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

void std_descriptors_open(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, the ones below it being open
        // by now. Not close-on-exec: programs the engine starts get them too.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) continue;  // no /dev/null: nothing better to give it
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
