/* A library whose constructor starts a program that outlives the load: a
 * `sleep` child, in whatever process loads it. Each load appends
 * "<loading process> <child>" to spawned.txt in the current folder. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

__attribute__((constructor)) static void start_a_child(void)
{
    pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "300", (char *)0);
        _exit(127);
    }
    if (child < 0)
        return;
    int fd = open("spawned.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    dprintf(fd, "%d %d\n", (int)getpid(), (int)child);
    close(fd);
}
