// A stand-in "relvane" for the hand-over tests: prints what it was given (arguments, APPDIR entries,
// the files in APPDIR with their modes) on standard output, then ends as RECORDER_EXIT says (a
// number, or "signal" to end by SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>

extern char** environ;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("ARG %s\n", argv[i]);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "APPDIR=", 7) == 0)
            std::printf("ENV %s\n", *e);
    if (const char* dir = std::getenv("APPDIR"); dir && *dir) {
        if (DIR* d = ::opendir(dir)) {
            while (dirent* ent = ::readdir(d)) {
                if (ent->d_name[0] == '.')
                    continue;
                struct stat st {};
                std::string p = std::string(dir) + "/" + ent->d_name;
                if (::stat(p.c_str(), &st) == 0)
                    std::printf("FILE %s %o\n", ent->d_name, static_cast<unsigned>(st.st_mode & 07777));
            }
            ::closedir(d);
        }
    }
    std::fflush(stdout);
    const char* how = std::getenv("RECORDER_EXIT");
    if (how && std::strcmp(how, "signal") == 0)
        ::raise(SIGTERM);
    return how ? std::atoi(how) : 0;
}
