// A scratch home directory and a PATH of stand-ins for the tools the uninstaller calls, so that unit
// tests exercise detection and removal without touching the machine: the stand-in "pkexec" and
// "sudo" record the script they get and play the package managers' part, never running it.
#pragma once
#include "comum/testing/scratch_dir.h"

#include <string>
#include <vector>

struct PrivilegeCall {
    std::string tool;              // "pkexec" or "sudo"
    std::vector<std::string> args; // what the tool received
};

class FakeSystem {
  public:
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    const std::string& home() const { return home_; }
    const std::string& bin() const { return bin_; }

    // The Debian package database knows "quilmar-kovant" (the stand-in dpkg-query prints `line`);
    // removing the package deletes `ownedFiles`.
    void installDebian(const std::string& line = "quilmar-kovant\t4.0.0",
                       const std::vector<std::string>& ownedFiles = {});
    // Lines that the stand-in "rpm -qa" prints.
    void installRpm(const std::vector<std::string>& lines);
    bool debianInstalled() const;

    // A file below the home directory (parents made).
    std::string addHomeFile(const std::string& relative, const std::string& content = "x");

    // Stand-ins: "pkexec" and "sudo" are present or not; the exit status and output they answer with.
    void setPrivilegeTools(bool pkexec, bool sudo);
    void setPrivilegeAnswer(int status, const std::string& output);
    // The package managers' part fails: the packages stay installed (give the answer with
    // setPrivilegeAnswer).
    void failPackageRemovals();
    // The stand-ins take this long (sleep's syntax, "0.5") before they answer, as a password prompt does.
    void setPrivilegeDelay(const std::string& seconds);
    // Links a real program of the machine into the PATH.
    void linkTool(const std::string& name);
    void removeTool(const std::string& name);

    std::vector<PrivilegeCall> privilegeCalls() const;
    std::string homeLog() const; // ~/.kovant/uninstall.log

  private:
    void writeScript(const std::string& name, const std::string& body);

    ScratchDir root_;
    std::string home_, bin_, state_;
    std::string savedHome_, savedPath_;
    bool hadHome_ = false, hadPath_ = false;
};

std::string readText(const std::string& path);
