/*
 * The shipped programs must start on glibc 2.34. Two symbols of newer glibc reach them through
 * static libraries built on this machine: arc4random (2.36, from libarchive) and _dl_find_object
 * (2.35, from the static unwinder). Defining them here binds those references to our own code.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/random.h>

uint32_t arc4random(void) {
    uint32_t v = 0;
    size_t got = 0;
    while (got < sizeof v) {
        ssize_t n = getrandom((char*)&v + got, sizeof v - got, 0);
        if (n > 0)
            got += (size_t)n;
    }
    return v;
}

struct find_ctx {
    uintptr_t pc;
    struct dl_find_object* out;
    int found;
};

static int find_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct find_ctx* ctx = data;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    int contains = 0;
    const ElfW(Phdr)* eh = NULL;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type == PT_LOAD) {
            uintptr_t start = info->dlpi_addr + ph->p_vaddr;
            uintptr_t end = start + ph->p_memsz;
            if (start < lo)
                lo = start;
            if (end > hi)
                hi = end;
            if (ctx->pc >= start && ctx->pc < end)
                contains = 1;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh = ph;
        }
    }
    if (!contains)
        return 0;
    ctx->out->dlfo_flags = 0;
    ctx->out->dlfo_map_start = (void*)lo;
    ctx->out->dlfo_map_end = (void*)hi;
    ctx->out->dlfo_link_map = NULL;
    ctx->out->dlfo_eh_frame = eh ? (void*)(info->dlpi_addr + eh->p_vaddr) : NULL;
    ctx->found = 1;
    return 1;
}

int _dl_find_object(void* pc, struct dl_find_object* result) {
    struct find_ctx ctx = {(uintptr_t)pc, result, 0};
    dl_iterate_phdr(find_object, &ctx);
    return ctx.found ? 0 : -1;
}
