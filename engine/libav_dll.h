// The libav libraries, loaded at run time under one reference count.
#pragma once

class LibavDLL {
public:
    // Loads the libraries on the first call (kv_error when they cannot be loaded), else counts one more user.
    static LibavDLL* acquire();
    // Drops one user; the last one unloads the libraries.
    static void release();
};
