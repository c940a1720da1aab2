/*
 * Pins down the order of the Java arguments, the quoting of the logged command line and the
 * replacement rules for environment entries. Arguments are checked by position and by total count,
 * so adding, removing or moving a JVM option means changing the numbers here too.
 */
#include "java_command.h"

#include <gtest/gtest.h>

TEST(JavaCommand, ArgumentsInOrder) {
    std::vector<std::string> args =
        javaArguments(jvmOptions("/opt/kovant/tool/kovant-signer"),
                      signerClassPath("/opt/kovant/tool/kovant-signer/lib/kovant-signer-4.5.1.jar",
                                      "/opt/kovant/tool/kovant-signer"),
                      true);
    // 18 JVM options, "-cp", the class path, the main class and "-m" make 22; without "-m" there
    // are 21.
    ASSERT_EQ(args.size(), 22u);
    EXPECT_EQ(args[0], "-Xms256m");
    EXPECT_EQ(args[16], "-Djava.io.tmpdir=/tmp");
    EXPECT_EQ(args[17], "-Djava.library.path=/opt/kovant/tool/kovant-signer");
    EXPECT_EQ(args[18], "-cp");
    EXPECT_EQ(args[19], "/opt/kovant/tool/kovant-signer/lib/kovant-signer-4.5.1.jar:"
                        "/opt/kovant/tool/kovant-signer/lib/plugins/*");
    EXPECT_EQ(args[20], "org.varunel.signer.kovant.desktop.Main");
    EXPECT_EQ(args[21], "-m");
    EXPECT_EQ(javaArguments(jvmOptions("/a"), "cp", false).size(), 21u);
}

TEST(JavaCommand, ShellLineQuotesOnlyWhatNeedsIt) {
    // The Java path stays bare despite its space. "it's=x" is quoted for its "=", and its own
    // quote becomes '\'' : close, escaped quote, open again.
    EXPECT_EQ(shellCommandLine("/a b/java",
                               {"-Xms256m", "-Dx=1", "a*", "has space", "semi;colon", "it's=x", "plain"}),
              "/a b/java -Xms256m '-Dx=1' 'a*' 'has space' 'semi;colon' 'it'\\''s=x' plain");
}

TEST(JavaCommand, SetEnvironmentEntry) {
    using Env = std::vector<std::string>;
    struct Case {
        std::string name;
        Env env;
        Env want;
    };
    const Case cases[] = {
        {"appended when missing", {"HOME=/h"}, {"HOME=/h", "LD_LIBRARY_PATH=/f"}},
        {"replaced in place", {"A=1", "LD_LIBRARY_PATH=/a", "B=2"}, {"A=1", "LD_LIBRARY_PATH=/f", "B=2"}},
        {"lower-case entry replaced", {"ld_library_path=/x"}, {"LD_LIBRARY_PATH=/f"}},
        {"only the first match",
         {"Ld_Library_Path=/x", "LD_LIBRARY_PATH=/y"},
         {"LD_LIBRARY_PATH=/f", "LD_LIBRARY_PATH=/y"}},
        {"longer names untouched", {"LD_LIBRARY_PATH_X=/x"}, {"LD_LIBRARY_PATH_X=/x", "LD_LIBRARY_PATH=/f"}},
    };
    // Each row is copied because setEnvironmentEntry changes the list in place and the table is
    // const.
    for (auto c : cases) {
        setEnvironmentEntry(c.env, "LD_LIBRARY_PATH", "/f");
        EXPECT_EQ(c.env, c.want) << c.name;
    }
}
