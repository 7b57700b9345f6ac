/* Loaded with LD_PRELOAD by whole_process --steps: notes the moments that
 * split a run into steps, without changing what the run does. Each moment
 * is a line "what milliseconds", on the clock whole_process started when it
 * forked (CLOCK_MONOTONIC nanoseconds in $STEP_CLOCK_ZERO), appended to
 * $STEP_CLOCK_FILE when the process exits:
 *   loaded          the libraries are loaded and relocated (this constructor)
 *   open PATH       a file named by a relative path is opened (the runs work
 *                   in their own folder, so these are the image files)
 *   dlopen, dlopened  a library is looked for at run time, and the answer
 *   thread, joined  a thread is started, and joined
 *   stdout          standard output is written or flushed (the timing lines)
 *   rename, renamed the rename (renameat) that puts a saved file in place
 *   exit            exit has begun (this destructor)
 * Calls made inside the C library (DevIL's fopen is not, its fread is) are
 * not seen, nor are they needed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long zero_ns;
static char marks[16384];
static size_t used;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void mark(const char* what, const char* detail) {
    const double ms = (double)(now_ns() - zero_ns) / 1e6;
    pthread_mutex_lock(&lock);
    const int n = snprintf(marks + used, sizeof marks - used, "%s%s%s %.3f\n", what,
                           detail ? " " : "", detail ? detail : "", ms);
    if (n > 0 && (size_t)n < sizeof marks - used) used += (size_t)n;
    pthread_mutex_unlock(&lock);
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

__attribute__((constructor)) static void loaded(void) {
    const char* zero = getenv("STEP_CLOCK_ZERO");
    zero_ns = zero ? atoll(zero) : now_ns();
    mark("loaded", NULL);
}

__attribute__((destructor)) static void exiting(void) {
    mark("exit", NULL);
    const char* path = getenv("STEP_CLOCK_FILE");
    if (path == NULL) return;
    ssize_t (*write_)(int, const void*, size_t) = next("write");
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write_(fd, marks, used) != (ssize_t)used) { /* the run's figures are then missing */ }
    close(fd);
}

/* As the C library decides whether open was given a mode. */
static int needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static void mark_open(const char* path) {
    if (path != NULL && path[0] != '/') mark("open", path);
}

/* open and open64 are one function on x86-64, and so are fopen and fopen64;
 * a program may call either name. */
static int marked_open(const char* path, int flags, va_list args) {
    static int (*open_)(const char*, int, ...);
    if (!open_) open_ = next("open");
    const mode_t mode = needs_mode(flags) ? va_arg(args, mode_t) : 0;
    mark_open(path);
    return open_(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = marked_open(path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = marked_open(path, flags, args);
    va_end(args);
    return fd;
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*fopen_)(const char*, const char*);
    if (!fopen_) fopen_ = next("fopen");
    mark_open(path);
    return fopen_(path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*write_)(int, const void*, size_t);
    if (!write_) write_ = next("write");
    if (fd == STDOUT_FILENO) mark("stdout", NULL);
    return write_(fd, data, size);
}

int fflush(FILE* stream) {
    static int (*fflush_)(FILE*);
    if (!fflush_) fflush_ = next("fflush");
    if (stream == stdout) mark("stdout", NULL);
    return fflush_(stream);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    static int (*renameat_)(int, const char*, int, const char*);
    if (!renameat_) renameat_ = next("renameat");
    mark("rename", NULL);
    const int result = renameat_(from_folder, from, to_folder, to);
    mark("renamed", NULL);
    return result;
}

void* dlopen(const char* file, int flags) {
    static void* (*dlopen_)(const char*, int);
    if (!dlopen_) dlopen_ = next("dlopen");
    mark("dlopen", NULL);
    void* handle = dlopen_(file, flags);
    mark("dlopened", NULL);
    return handle;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static int (*create_)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!create_) create_ = next("pthread_create");
    mark("thread", NULL);
    return create_(thread, attributes, start, argument);
}

int pthread_join(pthread_t thread, void** result) {
    static int (*join_)(pthread_t, void**);
    if (!join_) join_ = next("pthread_join");
    const int joined = join_(thread, result);
    mark("joined", NULL);
    return joined;
}
