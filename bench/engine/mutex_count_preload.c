/* Counts the mutex acquisitions and condition-variable signals of a whole process, for
 * handover_bench: preloaded (LD_PRELOAD), it stands in front of the C library's
 * pthread_mutex_lock, pthread_cond_signal and pthread_cond_broadcast, counts, and calls
 * them. The same count on any build of the library, old or new. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_ulong locks;
static atomic_ulong signals;

static int (*real_lock)(pthread_mutex_t *);
static int (*real_signal)(pthread_cond_t *);
static int (*real_broadcast)(pthread_cond_t *);

int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    if (!real_lock)
        real_lock = (int (*)(pthread_mutex_t *))dlsym(RTLD_NEXT, "pthread_mutex_lock");
    atomic_fetch_add_explicit(&locks, 1, memory_order_relaxed);
    return real_lock(mutex);
}

int pthread_cond_signal(pthread_cond_t *cond)
{
    if (!real_signal)
        real_signal = (int (*)(pthread_cond_t *))dlvsym(RTLD_NEXT, "pthread_cond_signal", "GLIBC_2.3.2");
    atomic_fetch_add_explicit(&signals, 1, memory_order_relaxed);
    return real_signal(cond);
}

int pthread_cond_broadcast(pthread_cond_t *cond)
{
    if (!real_broadcast)
        real_broadcast = (int (*)(pthread_cond_t *))dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2");
    atomic_fetch_add_explicit(&signals, 1, memory_order_relaxed);
    return real_broadcast(cond);
}

unsigned long qelvano_bench_mutex_locks(void) { return atomic_load(&locks); }
unsigned long qelvano_bench_cond_signals(void) { return atomic_load(&signals); }
