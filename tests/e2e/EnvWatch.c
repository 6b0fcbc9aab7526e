// Preloaded into the program by the end-to-end tests: notes every change of the
// environment, with the number of threads the process had at that moment, in the file
// that VOCARI_ENV_WATCH_LOG names. Changing the environment while another thread may
// read it is a data race in the C library.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int threadCount(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;)
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

static void note(const char* what, const char* name, const char* value) {
    const char* log = getenv("VOCARI_ENV_WATCH_LOG");
    if (!log) return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    dprintf(fd, "%d %d %s %s=%s\n", (int)getpid(), threadCount(), what, name ? name : "",
            value ? value : "");
    close(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
    note("setenv", name, value);
    int (*real)(const char*, const char*, int) =
        (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
    return real(name, value, overwrite);
}

int putenv(char* text) {
    note("putenv", text, NULL);
    int (*real)(char*) = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
    return real(text);
}

int unsetenv(const char* name) {
    note("unsetenv", name, NULL);
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
    return real(name);
}
