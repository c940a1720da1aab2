// The assistant's rebuild of an installer file from the kept one and a patch, alone, for bench/delta.sh:
//   delta-apply BASE PATCH OUT
#include "update/delta.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: delta-apply BASE PATCH OUT\n");
        return 2;
    }
    if (auto rebuilt = applyDelta(argv[1], argv[2], argv[3]); !rebuilt.ok()) {
        std::fprintf(stderr, "%s\n", rebuilt.error.message.c_str());
        return 1;
    }
    return 0;
}
