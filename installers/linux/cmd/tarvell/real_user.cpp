/*
 * Works out the user behind a sudo run and that user's home, falling back to /home/<user> when
 * getent fails.
 */
#include "real_user.h"

#include "comum/files.h"
#include "comum/process.h"
#include "comum/text.h"

#include <cstdlib>

std::string homeFromPasswdLine(const std::string& line, const std::string& user) {
    auto fields = splitStringN(trimSpace(line), ":", 7);
    // "u:x:1000:1000::/home/u:/bin/sh" gives seven fields, and index 5 is "/home/u"; an empty
    // field there is returned as it is.
    if (fields.size() > 5)
        return fields[5];
    return joinPath("/home", user);
}

RealUser detectarUsuarioReal() {
    const char* sudoUser = std::getenv("SUDO_USER");
    if (!sudoUser || !*sudoUser)
        return {};
    RealUser u{sudoUser, ""};
    ProcessResult r =
        runProcess({.argv = {"getent", "passwd", u.name}, .in = Stream::Null, .out = Stream::Capture});
    if (r.success())
        u.home = homeFromPasswdLine(r.out, u.name);
    else
        u.home = joinPath("/home", u.name);
    return u;
}
