#pragma once
#include <string>

struct RealUser {
    std::string name; // empty: no real user known
    std::string home;
};

// The user on whose behalf the installer runs: SUDO_USER and its home from "getent passwd".
RealUser detectarUsuarioReal();
// The home field of a "getent passwd" line, or "/home/<user>" when the line has 5 fields or fewer.
std::string homeFromPasswdLine(const std::string& line, const std::string& user);
