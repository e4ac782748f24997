#pragma once

// Lock annotations that clang proves at compile time (-Wthread-safety): a member marked
// GUARDED_BY(m) may be touched only while m is held, a function marked REQUIRES(m) may be
// called only with m held, EXCLUDES(m) only without it. Other compilers see nothing.
// The lock type they name is CMutex (platform/Mutex.h): std::mutex carries no annotations.

#if defined(__clang__)
#define HALVEX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define HALVEX_THREAD_ATTRIBUTE(x)
#endif

// On a class: its instances are a lock.
#define CAPABILITY(name) HALVEX_THREAD_ATTRIBUTE(capability(name))
// On a class: an object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY HALVEX_THREAD_ATTRIBUTE(scoped_lockable)

// On a data member: read and written only with the lock held.
#define GUARDED_BY(lock) HALVEX_THREAD_ATTRIBUTE(guarded_by(lock))
// On a pointer member: the pointee is read and written only with the lock held.
#define PT_GUARDED_BY(lock) HALVEX_THREAD_ATTRIBUTE(pt_guarded_by(lock))

// On a function: called with the lock(s) held, which it leaves held.
#define REQUIRES(...) HALVEX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// On a function: called without the lock(s), which it takes itself.
#define EXCLUDES(...) HALVEX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// On a function: takes the lock(s) (itself, or `this` for a lock's own methods) and keeps them.
#define ACQUIRE(...) HALVEX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// On a function: gives up the lock(s) it was called with.
#define RELEASE(...) HALVEX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// On a function: returns the lock it names; for accessors of a lock member.
#define RETURN_CAPABILITY(lock) HALVEX_THREAD_ATTRIBUTE(lock_returned(lock))

// On a function the analysis cannot follow: it is not checked. Every use says why.
#define NO_THREAD_SAFETY_ANALYSIS HALVEX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
