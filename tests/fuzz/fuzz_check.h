// What the fuzz targets share: a broken property stops the run with the reason, so that libFuzzer
// keeps the input that broke it.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "propriedade violada: %s (%s)\n", what, #condition);                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
